// The viewer's JSON strings are valid JSON whatever the phone's log or
// files hold: a log line with a broken UTF-8 sequence used to pass its raw
// bytes into the event stream.
#include "json_text.h"

#include <gtest/gtest.h>

namespace vphone {
namespace {

TEST(JsonString, EscapesAndReplacesWhatIsNotUtf8) {
  struct Case {
    std::string text, json;
  } cases[] = {
      {"成功 ok", "\"成功 ok\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\there\nline\x01", "\"tab\\there\\nline\\u0001\""},
      {"bad \xff\xfe end", "\"bad \xEF\xBF\xBD\xEF\xBF\xBD end\""},
      {"cut \xe6\x88", "\"cut \xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) EXPECT_EQ(json_string(c.text), c.json) << c.text;
  EXPECT_TRUE(nlohmann::json::accept(json_string("\xc0\xaf overlong")));
}

}  // namespace
}  // namespace vphone
