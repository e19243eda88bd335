// The screen and input verbs end to end: scripts run against a phone whose
// program is display_probe's operator screen, which answers keys, taps and
// the trackball by drawing a text row.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "script.h"

namespace fs = std::filesystem;

namespace {

class ScreenVerbs : public testing::Test {
 protected:
  // Runs `text` as a script; returns what the runner printed.
  std::string run(const std::string& text, int* failed) {
    const std::string dir = testing::TempDir() + "/screen-verbs";
    fs::create_directories(dir);
    const std::string path = dir + "/" + testing::UnitTest::GetInstance()->current_test_info()->name() + ".vps";
    std::ofstream(path) << text;
    vphone::ScriptOptions options;
    options.state_root = dir + "/state";
    options.bin_dir = VPHONE_BIN_DIR;
    options.program = DISPLAY_PROBE;
    options.program_args = {"operator"};
    std::ostringstream out;
    *failed = vphone::run_scripts({path}, options, out);
    return out.str();
  }
};

TEST_F(ScreenVerbs, AnOperatorSessionReadsTheScreenAndActs) {
  const std::string shot = testing::TempDir() + "/screen-verbs-shot.png";
  fs::remove(shot);
  int failed = -1;
  std::string out = run(
      "boot\n"
      "wait text \"测试成功!\" 5\n"
      "expect text \"测试成功\" color=green\n"
      "expect text \"ready\" color=255,255,255\n"
      "expect no text \"FAIL\"\n"
      "press power\n"
      "wait text \"KEY 116\" 5\n"
      "expect text \"KEY 116\" color=yellow\n"
      "hold volumedown 0.1\n"
      "wait text \"KEY 114\" 5\n"
      "tap 360 640\n"
      "wait text \"TAP 360,640\" 5\n"
      "touch down 10 20 1\n"
      "touch move 700 1270 1\n"
      "touch up 1\n"
      "wait text \"TAP 700,1270\" 5\n"
      "dump screen\n"
      "shot " + shot + "\n",
      &failed);
  EXPECT_EQ(failed, 0) << out;
  EXPECT_NE(out.find("1 passed, 0 failed"), std::string::npos) << out;
  ASSERT_TRUE(fs::exists(shot));
  std::ifstream png(shot, std::ios::binary);
  char magic[8] = {};
  png.read(magic, 8);
  EXPECT_EQ(std::string(magic + 1, 3), "PNG");
}

TEST_F(ScreenVerbs, FailuresSayWhatWasExpectedAndWhatIsShown) {
  int failed = -1;
  std::string out = run(
      "boot\n"
      "wait text \"ready\" 5\n"
      "expect text \"测试成功!\" color=red\n"
      "expect no text \"ready\"\n"
      "expect text \"FAIL\"\n"
      "press nokey\n"
      "trackball 3\n",
      &failed);
  EXPECT_EQ(failed, 1);
  EXPECT_NE(out.find(":3: expected the text \"测试成功!\" in red; it is shown as \"测试成功!\" at 0,104 in green"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(":4: expected no text \"ready\"; the screen shows \"ready\" at 18,139 in white"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(":5: expected the text \"FAIL\" on the screen; it is not there\n    the screen shows:\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(":6: \"nokey\" is not a key name or code"), std::string::npos) << out;
  EXPECT_EQ(out.find("trackball"), std::string::npos) << "the script stopped at the bad key: " << out;
}

TEST_F(ScreenVerbs, TrackballNeedsATrackball) {
  int failed = -1;
  std::string out = run("boot\nwait text \"ready\" 5\ntrackball -4\n", &failed);
  EXPECT_NE(out.find(":3: this phone has no trackball"), std::string::npos) << out;
}

}  // namespace
