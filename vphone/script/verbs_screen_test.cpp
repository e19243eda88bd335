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
  std::string run(const std::string& text, int* failed, const std::string& phone = "",
                  const std::string& probe = "operator") {
    const std::string dir = testing::TempDir() + "/screen-verbs";
    fs::create_directories(dir);
    const std::string path = dir + "/" + testing::UnitTest::GetInstance()->current_test_info()->name() + ".vps";
    std::ofstream(path) << text;
    vphone::ScriptOptions options;
    options.state_root = dir + "/state";
    options.bin_dir = VPHONE_BIN_DIR;
    options.program = DISPLAY_PROBE;
    options.program_args = {probe};
    options.phone_profile = phone;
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
      "key down volumeup\n"
      "wait text \"KEY 115\" 5\n"
      "key up volumeup\n"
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

// `vphone script --phone`: the default phone's scripts run on another one;
// a script's own phone takes the other one's screen, unless it sizes its
// display itself.
TEST_F(ScreenVerbs, AnotherPhoneLendsItsScreen) {
  int failed = -1;
  std::string out = run("profile default\nboot\nwait text \"ready\" 5\ntap 470 850\ntap 700 100\n", &failed,
                        "small-screen");
  EXPECT_EQ(failed, 1) << out;
  EXPECT_NE(out.find(":5: the point 700,100 is off the 480x854 screen"), std::string::npos) << out;
  out = run("profile fb-only\nboot\nwait text \"ready\" 5\ntap 470 850\nwait text \"TAP 470,850\" 5\n"
            "tap 700 100\n", &failed, "small-screen");
  EXPECT_EQ(failed, 1) << out;
  EXPECT_NE(out.find(":6: the point 700,100 is off the 480x854 screen"), std::string::npos) << out;
  out = run("profile fb-single\nboot\n", &failed, "small-screen");
  EXPECT_EQ(failed, 1) << out;
  EXPECT_NE(out.find("this script's phone (fb-single) cannot take the screen of small-screen"), std::string::npos)
      << out;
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

// The probe shows each tap as the program would scale it back, so the
// verbs' points are read off the screen. At 720x1280 the buttons' centres
// lie 80 pixels (H/16) in from the edges and the bottom; the rows are the
// 70-pixel bars below the title bar, 14 of them.
TEST_F(ScreenVerbs, TapsByMeaningLandWhereTheTouchLayerPutsItsKeys) {
  int failed = -1;
  std::string out = run(
      "boot\n"
      "wait text \"ready\" 5\n"
      "tap button pass\n"
      "wait text \"TAP 80,1200\" 5\n"
      "tap button middle\n"
      "wait text \"TAP 360,1200\" 5\n"
      "tap button fail\n"
      "wait text \"TAP 640,1200\" 5\n"
      "tap row 1\n"
      "wait text \"TAP 360,105\" 5\n"
      "tap row 14\n"
      "wait text \"TAP 360,1015\" 5\n"
      // "ready": five 18-pixel cells from x 18, 34 high above y 139.
      "tap text \"ready\"\n"
      "wait text \"TAP 63,122\" 5\n"
      // Part of a run: its own two cells, the third and fourth of 29
      // pixels from x 0, centred at 87; 34 high above y 104.
      "tap text \"成功\"\n"
      "wait text \"TAP 87,87\" 5\n",
      &failed);
  EXPECT_EQ(failed, 0) << out;
}

TEST_F(ScreenVerbs, TapsByMeaningRefuseWhatTheyCannotPlace) {
  struct Case {
    const char* steps;
    const char* message;
  };
  const Case cases[] = {
      {"tap text \"FAIL\"\n", ":3: expected the text \"FAIL\" on the screen to tap; it is not there\n    the screen shows:\n"},
      // "1" is twice in "KEY 116" and once in "TAP 360,105".
      {"press power\nwait text \"KEY 116\" 5\ntap row 1\nwait text \"TAP 360,105\" 5\ntap text \"1\"\n",
       ":7: the text \"1\" to tap is on the screen 3 times:\n"},
      {"tap row 15\n", ":3: row 15 is not a touch row: a 720x1280 screen has rows 1 to 14"},
      {"tap row 0\n", ":3: row 0 is not a touch row"},
      {"tap button left\n", ":3: usage: tap button pass|middle|fail"},
  };
  for (const Case& c : cases) {
    int failed = -1;
    std::string out = run(std::string("boot\nwait text \"ready\" 5\n") + c.steps + "tap button pass\n", &failed);
    EXPECT_EQ(failed, 1) << c.steps;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.steps << out;
    EXPECT_EQ(out.find("TAP 80,1200"), std::string::npos) << "the script stopped at the failed tap: " << out;
  }
}

TEST_F(ScreenVerbs, TrackballNeedsATrackball) {
  int failed = -1;
  std::string out = run("boot\nwait text \"ready\" 5\ntrackball -4\n", &failed);
  EXPECT_NE(out.find(":3: this phone has no trackball"), std::string::npos) << out;
}

// `wait next log` looks only past the line the last log wait found: the
// first boot's line does not answer for the second boot.
TEST_F(ScreenVerbs, WaitNextLogLooksPastTheLastLineFound) {
  int failed = -1;
  std::string out = run(
      "boot\nwait log \"(boot 1)\" 5\nwait next log \"started \" 0.3\n", &failed);
  EXPECT_EQ(failed, 1) << out;
  EXPECT_NE(out.find(":3: expected a log line with \"started \" after the line the last log wait "
                     "found within 0.3 s; none came"),
            std::string::npos)
      << out;
  out = run("boot\nwait log \"started \" 5\nreboot\nwait next log \"started \" 5\n"
            "expect log \"(boot 2)\"\n",
            &failed);
  EXPECT_EQ(failed, 0) << out;
}

// A screen that never rests, read slower than it is presented: the waits
// that judge every frame still end at their time, with what they saw.
TEST_F(ScreenVerbs, WaitsEndOnAScreenThatNeverRests) {
  struct Case {
    const char* step;
    const char* message;
  } cases[] = {
      {"wait text \"never drawn\" 1", ":3: expected the text \"never drawn\" on the screen within 1 s; it did not come"},
      {"wait fill 1,2,3 1", ":3: expected the whole screen in 1,2,3 within 1 s; it was not"},
  };
  for (const Case& c : cases) {
    int failed = -1;
    std::string out = run(std::string("boot\nwait text \"frame \" 10\n") + c.step + "\n", &failed, "", "busy");
    EXPECT_EQ(failed, 1) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
  }
}

}  // namespace
