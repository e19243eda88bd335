// The display and input devices as the program's own graphics and input
// layer sees them: display_probe runs in the phone's sandbox, and these
// tests check its report, the screen (read as text) and the state tree.
#include <gtest/gtest.h>
#include <linux/input.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "adf_device.h"
#include "display_device.h"
#include "evdev.h"
#include "log_daemon.h"
#include "phone.h"
#include "screen_text.h"
#include "test_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class DisplayTest : public testing::Test {
 protected:
  void SetUp() override {
    state_dir_ = vphone::make_test_dir("display-test").string();
    ASSERT_FALSE(state_dir_.empty());
  }
  void TearDown() override {
    phone_.reset();
    std::error_code ec;
    fs::remove_all(state_dir_, ec);
  }

  // Boots a phone of `profile` running the probe with `args`.
  vphone::Phone& boot(const std::string& profile, std::vector<std::string> args) {
    vphone::Profile p;
    std::string error;
    EXPECT_TRUE(vphone::load_profile(profile, &p, &error)) << error;
    vphone::PhoneOptions options;
    options.state_dir = state_dir_;
    options.fresh = true;
    options.bin_dir = VPHONE_BIN_DIR;
    options.program = DISPLAY_PROBE;
    options.program_args = std::move(args);
    phone_ = std::make_unique<vphone::Phone>(p, options);
    EXPECT_TRUE(phone_->start(&error)) << error;
    return *phone_;
  }

  // The probe's report once it holds `until` (by default its last line).
  std::map<std::string, std::string> report(const std::string& until) {
    std::string path = phone_->host_path("/productinfo/probe.txt");
    std::map<std::string, std::string> values;
    for (int i = 0; i < 500; ++i) {
      std::ifstream in(path);
      std::string line;
      values.clear();
      bool found = false;
      while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        values[line.substr(0, eq)] = line.substr(eq + 1);
        if (line == until || line.substr(0, eq) == until) found = true;
      }
      if (found) return values;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "the probe did not report " << until;
    return values;
  }

  std::vector<std::string> history(const std::string& key) { return phone_->state().history(key); }

  std::vector<vphone::TextRun> screen_text() {
    vphone::Display* display = phone_->find_device<vphone::Display>();
    EXPECT_NE(display, nullptr);
    const vphone::ScreenReader* reader = vphone::ScreenReader::builtin();
    EXPECT_NE(reader, nullptr);
    if (!display || !reader) return {};
    return reader->read(display->screen().capture());
  }

  // The probe's log lines travel as datagrams that the daemon may not have
  // taken in yet when its report file is complete: give them a moment.
  bool logged(const std::string& text) {
    return phone_->log().wait_for(
               [&](const vphone::LogLine& line) { return line.text.find(text) != std::string::npos; },
               0, std::chrono::seconds(3)) >= 0;
  }

  std::string state_dir_;
  std::unique_ptr<vphone::Phone> phone_;
};

std::vector<std::string> last(const std::vector<std::string>& v, size_t n) {
  return v.size() < n ? v : std::vector<std::string>(v.end() - static_cast<long>(n), v.end());
}

TEST_F(DisplayTest, AdfIsUsedWhenPresentAndPostsAlternateBetweenTwoBuffers) {
  boot("default", {"flips"});
  auto r = report("done");
  EXPECT_EQ(r["gr_init"], "0");
  EXPECT_EQ(r["backend"], "adf");
  EXPECT_EQ(r["size"], "720x1280");
  EXPECT_EQ(r["surfaces"], "A,B,A,B");
  EXPECT_EQ(history("display.buffer"), (std::vector<std::string>{"", "0", "1", "0"}));
  EXPECT_EQ(phone_->state().get("display.source"), "adf");
  // gr_init switches the display off and on again.
  EXPECT_EQ(history("display.blank"), (std::vector<std::string>{"0", "1", "0"}));
}

TEST_F(DisplayTest, FramebufferOfExactlyTwoFramesIsDoubleBufferedAndShowsOneZeroOne) {
  boot("fb-only", {"flips"});
  auto r = report("done");
  EXPECT_EQ(r["backend"], "fb");
  // Buffer 1 is drawn first; each flip shows it and hands out the other.
  EXPECT_EQ(r["surfaces"], "A,B,A,B");
  EXPECT_EQ(last(history("display.buffer"), 4), (std::vector<std::string>{"0", "1", "0", "1"}));
  EXPECT_EQ(phone_->state().get("display.source"), "fb");
}

// A driver that starts waiting longer for its panel: the state key holds
// the profile's time at start, and a new time holds from the next flip on.
TEST_F(DisplayTest, FramebufferPutTakesTheTimeTheStateKeySays) {
  vphone::Phone& phone = boot("fb-only", {"timed-flip"});
  report("backend");
  EXPECT_EQ(phone.state().get("display.fb.put_cost_ms"), "0");
  std::string error;
  ASSERT_TRUE(phone.state().set_input("display.fb.put_cost_ms", "300", &error)) << error;
  EXPECT_FALSE(phone.state().set_input("display.fb.put_cost_ms", "5000", &error));
  std::ofstream(phone.host_path("/productinfo/go")).put('1');
  auto r = report("done");
  EXPECT_GE(std::stoi(r["flip_ms"]), 300);
}

TEST_F(DisplayTest, FramebufferOneByteShortOfTwoFramesIsSingleBufferedAndCopies) {
  boot("fb-single", {"text"});
  auto r = report("done");
  EXPECT_EQ(r["backend"], "fb");
  bool green = false;
  for (const auto& run : screen_text()) green |= run.text == "测试成功!" && run.g == 255 && run.r == 0;
  EXPECT_TRUE(green) << "the copied frame is on the screen";
  EXPECT_EQ(phone_->state().get("display.buffer"), "0");
}

TEST_F(DisplayTest, SingleBufferedSurfacesStayTheSame) {
  boot("fb-single", {"flips"});
  EXPECT_EQ(report("done")["surfaces"], "A,A,A,A");
}

TEST_F(DisplayTest, AdfWhoseSecondBufferFailsPostsOneBuffer) {
  boot("adf-one-buffer", {"flips"});
  auto r = report("done");
  EXPECT_EQ(r["backend"], "adf");
  EXPECT_EQ(r["surfaces"], "A,A,A,A");
  EXPECT_EQ(history("display.buffer"), (std::vector<std::string>{"", "0", "0", "0"}));
  EXPECT_TRUE(logged("allocating surface 1 failed: Cannot allocate memory"));
}

TEST_F(DisplayTest, AttachAnsweredAlreadyIsAccepted) {
  vphone::Phone& phone = boot("adf-attached", {"flips"});
  auto r = report("done");
  EXPECT_EQ(r["backend"], "adf");
  EXPECT_EQ(r["surfaces"], "A,B,A,B");
  EXPECT_GE(phone.find_device<vphone::Display>()->adf()->attaches(), 1);
}

TEST_F(DisplayTest, AdfWithoutATargetFallsBackToTheFramebuffer) {
  for (const char* profile : {"adf-no-primary", "adf-no-rx24"}) {
    SCOPED_TRACE(profile);
    boot(profile, {"flips"});
    auto r = report("done");
    EXPECT_EQ(r["backend"], "fb");
    EXPECT_TRUE(logged("initializing adf device 0 failed: No such device"));
    phone_.reset();
    fs::remove_all(state_dir_);
  }
}

TEST_F(DisplayTest, NoDisplayAtAllFailsGrInit) {
  boot("no-display", {"flips"});
  auto r = report("done");
  EXPECT_EQ(r["gr_init"], "-1");
  EXPECT_TRUE(logged("adf_ui_init n_dev_ids = 0"));
}

TEST_F(DisplayTest, DirectDrawKeepsDrawingInTheShownBuffer) {
  for (const char* profile : {"default", "fb-only"}) {
    SCOPED_TRACE(profile);
    boot(profile, {"flips", "direct"});
    auto r = report("done");
    EXPECT_EQ(r["surfaces"], "A,A,A,A");
    bool seen = false;
    for (const auto& run : screen_text()) seen |= run.text == "DIRECT";
    EXPECT_TRUE(seen) << "text drawn after the last flip is on the screen";
    phone_.reset();
    fs::remove_all(state_dir_);
  }
}

TEST_F(DisplayTest, TextDrawnByTheProgramIsReadBackWithItsColour) {
  boot("default", {"text"});
  report("done");
  std::map<std::string, std::string> colour;
  for (const auto& run : screen_text()) colour[run.text] = vphone::colour_name(run.r, run.g, run.b);
  EXPECT_EQ(colour["- 屏幕"], "title");
  EXPECT_EQ(colour["测试成功!"], "green");
  EXPECT_EQ(colour["2 Key test"], "selected");  // over the highlight bar
}

TEST_F(DisplayTest, InputDevicesAnswerFromTheirDescription) {
  boot("default", {"caps"});
  auto r = report("done");
  // EV_SYN, EV_KEY and EV_REP: a keypad repeats its keys.
  EXPECT_EQ(r["event0"], "gpio-keys bus=25 types=1048579 power=1");
  EXPECT_EQ(r["event1"], "vptouch_ts bus=24 types=11 power=0 x=0..1439 y=0..2559");
  EXPECT_EQ(r["event2"], "headset-keyboard bus=25 types=1048579 power=0");
  // The sensor devices follow the profile's [[input]] ones.
  EXPECT_EQ(r["event4"].rfind("zelk-acc bus=24", 0), 0u) << r["event4"];
  EXPECT_EQ(r.count("event7"), 0u);
}

TEST_F(DisplayTest, ReaderServesTheLowerTableEntryFirst) {
  vphone::Phone& phone = boot("default", {"events"});
  auto r = report("ready");
  EXPECT_EQ(r["devices"], "7");  // keys, touch panel, the headset's button and jack, three sensors
  EXPECT_EQ(r["empty"], "-1,untouched");
  auto* inputs = phone.find_device<vphone::InputDevices>();
  ASSERT_NE(inputs, nullptr);
  // Both devices have an event waiting before the program reads.
  std::string error;
  ASSERT_TRUE(inputs->touch_down(360, 640, 0, &error)) << error;
  ASSERT_TRUE(inputs->key(KEY_POWER, 1));
  std::ofstream(phone.host_path("/productinfo/go")).put('1');
  r = report("done");
  const bool keys_first = r["order"].find("event0") < r["order"].find("event1");
  const std::string events = r["events"];
  EXPECT_EQ(events.rfind(keys_first ? "gpio-keys" : "vptouch_ts", 0), 0u) << events << " order " << r["order"];
  EXPECT_NE(events.find("gpio-keys:1:116:1"), std::string::npos) << events;
  // The tap is scaled to the panel's own ranges: the program maps the
  // value back with value * 720 / 1439.
  const int32_t x = vphone::InputDevices::scale(360, 720, {ABS_MT_POSITION_X, 0, 1439});
  EXPECT_EQ(x * 720 / 1439, 360);
  EXPECT_NE(events.find("vptouch_ts:3:53:" + std::to_string(x)), std::string::npos) << events;
  EXPECT_NE(events.find("vptouch_ts:3:57:"), std::string::npos) << "tracking id: " << events;
}

TEST_F(DisplayTest, TwentyEventDevicesGiveSixteenServed) {
  vphone::Phone& phone = boot("inputs-20", {"events"});
  auto r = report("ready");
  EXPECT_EQ(r["devices"], "16");
  auto* inputs = phone.find_device<vphone::InputDevices>();
  ASSERT_EQ(inputs->size(), 20u);
  for (size_t i = 2; i < 20; ++i) inputs->device(i)->emit({{EV_KEY, KEY_CAMERA, 1}});
  inputs->key(KEY_POWER, 1);
  inputs->device(1)->emit({{EV_KEY, BTN_TOUCH, 1}});
  std::ofstream(phone.host_path("/productinfo/go")).put('1');
  r = report("done");
  // The sixteen served are the first sixteen of the directory.
  std::vector<std::string> order;
  std::stringstream list(r["order"]);
  for (std::string name; std::getline(list, name, ',');) order.push_back(name);
  ASSERT_EQ(order.size(), 20u);
  int served = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    const size_t n = std::stoul(order[i].substr(5));
    const std::string name = inputs->device(n)->description().name;
    const bool seen = r["events"].find(name + ":1:") != std::string::npos;
    EXPECT_EQ(seen, i < 16) << order[i] << " (" << name << ") at directory place " << i;
    served += seen;
  }
  EXPECT_EQ(served, 16);
}

}  // namespace
