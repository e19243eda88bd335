// The touch layer: tap-to-key mapping on a 720x1280 screen, both contact
// protocols, the board's virtual-key file and the bounds of its parser.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/testing/test_log.h"
#include "ui/test_surface.h"

namespace {

constexpr int kNoKey = -1;

input_absinfo range(int max) {
  input_absinfo a{};
  a.maximum = max;
  return a;
}

class Touch : public ::testing::Test {
 protected:
  void SetUp() override {
    log_capture::clear();
    // Axis ranges equal to the screen: positions are pixels.
    touch_device_setup(&dev_, 7, range(720), range(1280), nullptr);
  }
  // Feeds one event; returns the code of a key event it turned into.
  int feed(int type, int code, int value) {
    input_event ev{};
    ev.type = static_cast<uint16_t>(type);
    ev.code = static_cast<uint16_t>(code);
    ev.value = value;
    touch_handle_event(&dev_, &ev);
    if (ev.type == EV_KEY) {
      EXPECT_EQ(ev.value, 2);
      return ev.code;
    }
    return kNoKey;
  }
  // A tap with tracking ids: down at (x, y), then lifted.
  int tap(int x, int y) {
    EXPECT_EQ(feed(EV_ABS, ABS_MT_TRACKING_ID, 12), kNoKey);
    feed(EV_ABS, ABS_MT_POSITION_X, x);
    feed(EV_ABS, ABS_MT_POSITION_Y, y);
    EXPECT_EQ(feed(EV_SYN, SYN_REPORT, 0), kNoKey);
    feed(EV_ABS, ABS_MT_TRACKING_ID, -1);
    return feed(EV_SYN, SYN_REPORT, 0);
  }
  std::string write_board(const std::string& text) {
    std::string path = ::testing::TempDir() + "virtualkeys_XXXXXX";
    int fd = mkstemp(path.data());
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    return path;
  }
  MemoryScreen screen_{720, 1280};
  TouchDevice dev_{};
};

TEST_F(Touch, BuiltInKeysAreTheButtonsAndTheMenuRows) {
  EXPECT_EQ(dev_.is_touch, 1);
  ASSERT_EQ(dev_.key_count, 3 + 14);
  struct {
    int x, y, key;
  } cases[] = {
      {360, 180, 2},      // row 2 spans y 140 to 210
      {360, 106, 1},      {360, 1000, 14},   {40, 1240, 105}, {680, 1240, 106},
      {360, 1240, 107},   {360, 1100, kNoKey},  // between the last row and the buttons
      {360, 140, kNoKey},                       // on the border of two rows: strict
      {200, 1240, kNoKey},                      // between the left and middle buttons
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
    EXPECT_EQ(tap(c.x, c.y), c.key);
  }
}

TEST_F(Touch, ATapEmptiesTheKeyQueueEvenWithoutAKey) {
  ui_queue_key(30);
  EXPECT_EQ(tap(360, 1100), kNoKey);
  EXPECT_TRUE(drain_keys().empty());
}

TEST_F(Touch, OnlyTheLastPositionBeforeTheLiftCounts) {
  feed(EV_ABS, ABS_MT_TRACKING_ID, 3);
  feed(EV_ABS, ABS_MT_POSITION_X, 40);
  feed(EV_ABS, ABS_MT_POSITION_Y, 1240);
  feed(EV_SYN, SYN_REPORT, 0);
  feed(EV_ABS, ABS_MT_POSITION_X, 360);
  feed(EV_ABS, ABS_MT_POSITION_Y, 180);
  feed(EV_SYN, SYN_REPORT, 0);
  feed(EV_ABS, ABS_MT_TRACKING_ID, -1);
  EXPECT_EQ(feed(EV_SYN, SYN_REPORT, 0), 2);
}

TEST_F(Touch, AnonymousContactReports) {
  feed(EV_ABS, ABS_MT_POSITION_X, 680);
  feed(EV_ABS, ABS_MT_POSITION_Y, 1240);
  feed(EV_SYN, SYN_MT_REPORT, 0);
  EXPECT_EQ(feed(EV_SYN, SYN_REPORT, 0), kNoKey);
  // The lift: a frame with a contact report and no position.
  feed(EV_SYN, SYN_MT_REPORT, 0);
  EXPECT_EQ(feed(EV_SYN, SYN_REPORT, 0), 106);
}

TEST_F(Touch, PositionsAreScaledFromTheAxisRange) {
  touch_device_setup(&dev_, 7, range(1440), range(2560), nullptr);
  EXPECT_EQ(tap(720, 360), 2);
}

TEST_F(Touch, ADeviceWithoutBothRangesIsLeftAlone) {
  touch_device_setup(&dev_, 8, range(720), range(0), nullptr);
  EXPECT_EQ(dev_.is_touch, 0);
  EXPECT_EQ(dev_.key_count, 0);
  feed(EV_ABS, ABS_MT_TRACKING_ID, 1);
  EXPECT_EQ(feed(EV_SYN, SYN_REPORT, 0), kNoKey);
  input_event ev{};
  ev.type = EV_KEY;
  ev.code = 116;
  ev.value = 1;
  touch_handle_event(&dev_, &ev);
  EXPECT_EQ(ev.code, 116);
  EXPECT_EQ(ev.value, 1);
}

TEST_F(Touch, BoardKeysComeFirstAndBuiltInKeysWinWhereTheyOverlap) {
  std::string path = write_board("# Menu, Home and Back\n0x01:158:600:1300:100:80\n");
  touch_device_setup(&dev_, 7, range(720), range(1280), path.c_str());
  ASSERT_EQ(dev_.key_count, 1 + 3 + 14);
  EXPECT_EQ(dev_.keys[0].code, 158);
  EXPECT_EQ(dev_.keys[0].centre_y, 1300);
  EXPECT_EQ(dev_.keys[1].code, 105);
  EXPECT_EQ(tap(600, 1270), 106);  // inside both: the built-in fail button
  EXPECT_EQ(tap(555, 1275), 158);  // only inside the board key
  unlink(path.c_str());
}

TEST_F(Touch, AMissingBoardFileIsLoggedAndTheBuiltInKeysStay) {
  touch_device_setup(&dev_, 7, range(720), range(1280), "/nonexistent/virtualkeys.ts");
  EXPECT_TRUE(log_capture::contains(
      "setup_virtual_keys: [Touch] Could not open virtual keys file[2][No such file or "
      "directory][2401]\n"));
  EXPECT_EQ(dev_.key_count, 3 + 14);
  EXPECT_EQ(tap(40, 1240), 105);
}

TEST_F(Touch, KeyLinesGroupAcrossLinesAndSkipBadGroups) {
  TouchDevice dev{};
  const char* lines[] = {"0x02:1:2:3:4:5:0x01:158:10", "20:30:40", "0x01:139:1:2:3"};
  touch_parse_key_lines(&dev, lines, 3);
  ASSERT_EQ(dev.key_count, 1);
  EXPECT_EQ(dev.keys[0].code, 158);
  EXPECT_EQ(dev.keys[0].centre_x, 10);
  EXPECT_EQ(dev.keys[0].centre_y, 20);
  EXPECT_EQ(dev.keys[0].height, 40);
}

// Regression: a board file of more than 32 keys or with very long lines
// must stay within the device's key list and line buffers.
TEST_F(Touch, ABoardFileIsReadWithinItsBounds) {
  std::string many;
  for (int i = 0; i < 40; ++i) many += "0x01:" + std::to_string(200 + i) + ":10:10:4:4:";
  many += "\n" + std::string(5000, '7') + "\n";
  std::string path = write_board(many);
  touch_device_setup(&dev_, 7, range(720), range(1280), path.c_str());
  EXPECT_EQ(dev_.key_count, kMaxVirtualKeys);
  EXPECT_EQ(dev_.keys[kMaxVirtualKeys - 1].code, 231);
  unlink(path.c_str());
}

}  // namespace
