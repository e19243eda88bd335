/*
 * Checks the script layer from the bottom up with GoogleTest: first the splitting of one line into
 * words, then the reading of seconds, then whole `set` steps run on a started phone. The first two
 * work on plain strings and need no phone. The last makes its own state directory and one
 * ScriptContext whose steps share a phone, so its cases run in the written order and the closing
 * checks read what they left behind.
 */
#include "script.h"

#include <gtest/gtest.h>
#include <stdlib.h>

using vphone::split_script_line;

struct SplitCase {
  const char* line;
  std::vector<std::string> words;
};

TEST(SplitScriptLine, WordsQuotesEscapesAndComments) {
  // The C++ escapes hide the script's own: in "l1\\nl2" the script line holds a backslash and an
  // n, which must come out as a real newline in the word.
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

// `set` takes what the key's type takes, as the viewer's state API does: a
// refused step names the key, the value and what it takes, and the key
// keeps its value.
TEST(SetStep, RefusesWhatTheKeysTypeDoesNotTake) {
  // mkdtemp writes the chosen name over the six X in place, so it needs a writable buffer that
  // ends in a zero byte.
  std::string pattern = testing::TempDir() + "/set-step-XXXXXX";
  std::vector<char> dir(pattern.begin(), pattern.end());
  dir.push_back('\0');
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  vphone::ScriptOptions options;
  options.state_root = dir.data();
  options.bin_dir = VPHONE_BIN_DIR;
  vphone::ScriptContext context(options, "set.vps", std::string(dir.data()) + "/phone");
  struct Case {
    const char* line;
    const char* refusal;  // "" when the step passes
  };
  // All cases share one context, and `boot` comes first, so each `set` acts on a started phone.
  const Case cases[] = {
      {"boot", ""},
      {"set sim.1.state 2", ""},
      {"set sim.1.state banana", "state key \"sim.1.state\" takes an integer from 0 to 255, not \"banana\""},
      {"set sim.1.state 256", "takes an integer from 0 to 255, not \"256\""},
      {"set charger.usb yes", "state key \"charger.usb\" takes 0 or 1, not \"yes\""},
      {"set sensor.accel 1,2", "takes 3 numbers separated by commas, not \"1,2\""},
      {"set display.source fb", "state key \"display.source\" is an output of the phone"},
      {"set no.such.key 1", "unknown state key \"no.such.key\""},
      // A size attribute holds whatever the driver shows: any text.
      {"set emmc.size \"0xZZ\"", ""},
  };
  for (const Case& c : cases) {
    vphone::StepResult r = vphone::run_script_line(context, c.line);
    if (*c.refusal == '\0') {
      EXPECT_TRUE(r.ok) << c.line << ": " << r.message;
    } else {
      EXPECT_FALSE(r.ok) << c.line;
      EXPECT_NE(r.message.find(c.refusal), std::string::npos) << c.line << ": " << r.message;
    }
  }
  std::string error;
  vphone::Phone* phone = context.phone(&error);
  ASSERT_NE(phone, nullptr) << error;
  EXPECT_EQ(phone->state().get("sim.1.state"), "2");
  EXPECT_EQ(phone->state().get("charger.usb"), "1");
  // Of the three `set` steps for this key only the one with 2 passes; banana and 256 must leave no
  // entry, so the history holds two.
  EXPECT_EQ(phone->state().history("sim.1.state").size(), 2u);
}
