// The indicators' attributes through a mounted /sys: what a store does to
// the state tree, the kernel's refusals, absent devices, and the vibrator
// running out.
#include "indicators.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "sysfs.h"

namespace vphone {
namespace {

// Opens the device rather than looking for its name, so missing permission counts as unusable too.
bool fuse_usable() {
  int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Puts a key's history on one line, such as "0 200 0", so that one comparison covers values, order
// and count.
std::string joined(const std::vector<std::string>& values) {
  std::string out;
  for (const std::string& v : values) out += (out.empty() ? "" : " ") + v;
  return out;
}

// The refused texts include " 3", which std::stol alone would accept, and a ten-digit number, one
// digit over the limit.
TEST(SysfsLevel, ReadsDecimalTextAsTheKernelDoes) {
  long v = -1;
  EXPECT_TRUE(parse_sysfs_level("200", &v));
  EXPECT_EQ(v, 200);
  EXPECT_TRUE(parse_sysfs_level("7\n", &v));
  EXPECT_EQ(v, 7);
  for (const char* bad : {"", "\n", "-1", "12a", " 3", "0x10", "1234567890"}) {
    EXPECT_FALSE(parse_sysfs_level(bad, &v)) << bad;
  }
}

// Mounts a SysFs on a fresh temporary directory for each test, so that stores go through real open
// and write calls and come back as errno values. Reads mostly ask SysFs directly through show().
class IndicatorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here leaves out the test body, but TearDown still runs, with dir_ empty.
    if (!fuse_usable()) GTEST_SKIP() << "/dev/fuse cannot be opened: no FUSE on this machine";
    const char* base = getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the six X characters in the string itself,
    // so it needs a writable buffer.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/indicators_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    // Set only once the directory exists, since TearDown removes whatever dir_ names.
    dir_ = tmpl;
    std::string error;
    ASSERT_TRUE(sysfs_.mount(dir_, &error)) << error;
  }
  void TearDown() override {
    // The order matters: the timer is joined first, and the unmount comes before rmdir, which
    // cannot remove a mount point.
    model_.detach();
    sysfs_.unmount();
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  void start(const IndicatorsProfile& profile) {
    std::string error;
    // ASSERT_TRUE returns from this helper only; the test that called it goes on, marked as
    // failed.
    ASSERT_TRUE(model_.start(profile, state_, sysfs_, &error)) << error;
  }
  // The errno of one write of `text` (0 when it was taken whole).
  int store(const std::string& path, const std::string& text) {
    // Asking for write access makes a read-only attribute fail at the open, so EACCES is returned
    // here and not by write().
    int fd = open((dir_ + path).c_str(), O_RDWR);
    if (fd < 0) return errno;
    ssize_t n = write(fd, text.data(), text.size());
    // Saved before close(), which may change errno.
    int err = n < 0 ? errno : 0;
    close(fd);
    return err;
  }
  std::string dir_;
  SysFs sysfs_;
  StateTree state_;
  Indicators model_;
};

TEST_F(IndicatorsTest, LedStoresMakeTheColourSequence) {
  start(IndicatorsProfile{});
  EXPECT_EQ(sysfs_.show("/class/leds/red/max_brightness"), "255\n");
  EXPECT_EQ(store("/class/leds/blue/brightness", "200"), 0);
  EXPECT_EQ(store("/class/leds/blue/brightness", "0"), 0);
  EXPECT_EQ(store("/class/leds/red/brightness", "999"), 0);  // clamped to the maximum
  EXPECT_EQ(store("/class/leds/red/brightness", "bright"), EINVAL);
  EXPECT_EQ(sysfs_.show("/class/leds/red/brightness"), "255\n");
  EXPECT_EQ(joined(state_.history("led.blue")), "0 200 0");
  // One entry from start() and one for each accepted store: blue 200, blue 0, then red cut from
  // 999 to 255. The refused "bright" adds none.
  EXPECT_EQ(joined(state_.history("led.color")), "0,0,0 0,0,200 0,0,0 255,0,0");
}

TEST_F(IndicatorsTest, BacklightsRefuseLevelsAboveTheirMaximum) {
  start(IndicatorsProfile{});
  EXPECT_EQ(sysfs_.show("/class/backlight/zelk_backlight/max_brightness"), "255\n");
  EXPECT_EQ(sysfs_.show("/class/leds/keyboard-backlight/max_brightness"), "1\n");
  EXPECT_EQ(store("/class/backlight/zelk_backlight/brightness", "127"), 0);
  EXPECT_EQ(store("/class/backlight/zelk_backlight/brightness", "256"), EINVAL);
  EXPECT_EQ(store("/class/leds/keyboard-backlight/brightness", "-1"), EINVAL);
  // The attribute has mode 0444, so this is refused at the open; the other refusals come from the
  // store.
  EXPECT_EQ(store("/class/backlight/zelk_backlight/max_brightness", "9"), EACCES);
  EXPECT_EQ(joined(state_.history("backlight.lcd")), "255 127");
  // Only the starting 0 is there, as "-1" was refused.
  EXPECT_EQ(joined(state_.history("backlight.key")), "0");
}

TEST_F(IndicatorsTest, AbsentDevicesHaveNoFilesAndNoKeys) {
  IndicatorsProfile profile;
  profile.leds = {"red"};
  profile.key_backlight = false;
  profile.vibrator = false;
  start(profile);
  EXPECT_FALSE(sysfs_.exists("/class/leds/green/brightness"));
  EXPECT_FALSE(sysfs_.exists("/class/leds/keyboard-backlight"));
  EXPECT_FALSE(sysfs_.exists("/class/timed_output/vibrator/enable"));
  EXPECT_TRUE(sysfs_.exists("/class/backlight/zelk_backlight/brightness"));
  EXPECT_FALSE(state_.has("backlight.key"));
  EXPECT_FALSE(state_.has("vibrator.running"));
  EXPECT_EQ(store("/class/leds/red/brightness", "3\n"), 0);
  // Green and blue are absent and count as 0.
  EXPECT_EQ(state_.get("led.color"), "3,0,0");
}

TEST_F(IndicatorsTest, TheVibratorRunsForTheTimeWritten) {
  IndicatorsProfile profile;
  // A short limit keeps the test quick and lets 2500 show the cut.
  profile.vibrator_max_ms = 150;
  start(profile);
  EXPECT_EQ(store("/class/timed_output/vibrator/enable", "2500"), 0);  // cut to 150
  EXPECT_EQ(state_.get("vibrator.enable"), "150");
  EXPECT_EQ(state_.get("vibrator.running"), "1");
  EXPECT_GT(std::stol(sysfs_.show("/class/timed_output/vibrator/enable")), 0);
  // Waits for the timer thread for up to 100 rounds of 20 ms, about two seconds, and stops as soon
  // as the motor does.
  for (int i = 0; i < 100 && state_.get("vibrator.running") == "1"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(joined(state_.history("vibrator.running")), "0 1 0");
  EXPECT_EQ(sysfs_.show("/class/timed_output/vibrator/enable"), "0\n");
  // A new request while it runs, then 0: stopped at once.
  EXPECT_EQ(store("/class/timed_output/vibrator/enable", "100"), 0);
  EXPECT_EQ(store("/class/timed_output/vibrator/enable", "0"), 0);
  // No waiting is needed: store_vibrator() clears the key itself before it answers the write.
  EXPECT_EQ(state_.get("vibrator.running"), "0");
}

TEST_F(IndicatorsTest, RefusedWritesChangeNothing) {
  // Every writable attribute refuses alike: each store answers EIO, or the
  // open for writing fails with EACCES; reads still show the levels.
  for (const char* how : {"EIO", "EACCES"}) {
    SCOPED_TRACE(how);
    IndicatorsProfile profile;
    profile.refuse_writes = how;
    // A state tree of its own gives each round a fresh history, so the single starting values
    // below hold for both.
    StateTree state;
    Indicators model;
    std::string error;
    ASSERT_TRUE(model.start(profile, state, sysfs_, &error)) << error;
    // EIO is the store's answer, EACCES that of the open.
    const int expected = std::string(how) == "EIO" ? EIO : EACCES;
    for (const char* path : {"/class/leds/red/brightness", "/class/leds/green/brightness",
                             "/class/leds/blue/brightness", "/class/leds/keyboard-backlight/brightness",
                             "/class/backlight/zelk_backlight/brightness", "/class/timed_output/vibrator/enable"}) {
      EXPECT_EQ(store(path, "1"), expected) << path;
    }
    EXPECT_EQ(sysfs_.show("/class/backlight/zelk_backlight/brightness"), "255\n");
    EXPECT_EQ(joined(state.history("led.color")), "0,0,0");
    EXPECT_EQ(joined(state.history("backlight.lcd")), "255");
    EXPECT_EQ(joined(state.history("vibrator.enable")), "0");
    EXPECT_EQ(state.get("vibrator.running"), "0");
    model.detach();
    // The attributes' callbacks point to this round's model, so they are removed before it goes
    // out of scope; the next round adds the same paths again.
    sysfs_.remove("/");
  }
}

}  // namespace
}  // namespace vphone
