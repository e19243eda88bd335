#include "script.h"

#include <gtest/gtest.h>

using vphone::split_script_line;

struct SplitCase {
  const char* line;
  std::vector<std::string> words;
};

TEST(SplitScriptLine, WordsQuotesEscapesAndComments) {
  const SplitCase cases[] = {
      {"wait log \"a b\" 5", {"wait", "log", "a b", "5"}},
      {"  write /x \"l1\\nl2\\t\\\"q\\\" \\\\\"", {"write", "/x", "l1\nl2\t\"q\" \\"}},
      {"expect text \"测试成功!\"", {"expect", "text", "测试成功!"}},
      {"boot # comment", {"boot"}},
      {"write /x \"# not a comment\"", {"write", "/x", "# not a comment"}},
      {"# only a comment", {}},
      {"write /x \"\"", {"write", "/x", ""}},
  };
  for (const SplitCase& c : cases) {
    std::vector<std::string> words;
    std::string error;
    ASSERT_TRUE(split_script_line(c.line, &words, &error)) << c.line << ": " << error;
    EXPECT_EQ(words, c.words) << c.line;
  }
}

TEST(SplitScriptLine, RefusesOpenQuoteAndUnknownEscape) {
  std::vector<std::string> words;
  std::string error;
  EXPECT_FALSE(split_script_line("wait log \"never closed", &words, &error));
  EXPECT_NE(error.find("not closed"), std::string::npos);
  EXPECT_FALSE(split_script_line("write /x \"bad \\q\"", &words, &error));
  EXPECT_NE(error.find("\\q"), std::string::npos);
}

TEST(ParseSeconds, AcceptsFractionsRefusesJunk) {
  std::chrono::milliseconds ms;
  ASSERT_TRUE(vphone::parse_seconds("0.5", &ms));
  EXPECT_EQ(ms.count(), 500);
  EXPECT_FALSE(vphone::parse_seconds("5s", &ms));
  EXPECT_FALSE(vphone::parse_seconds("-1", &ms));
  EXPECT_FALSE(vphone::parse_seconds("", &ms));
}
