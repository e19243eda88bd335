// The multi-touch screen's evaluation of panel points on a 720x1280 screen:
// picking both squares up, one finger alone never redrawing, the pair of
// moves that redraws, success, the X-then-Y rule of the event stream, and
// scaling from the range of a panel (the virtual phone's touch panel
// model). The squares are read off the screen.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/testing/test_log.h"
#include "tests/display/display_tests.h"
#include "ui/test_surface.h"
#include "vphone/testbed/testbed.h"

namespace {

constexpr Rgb8 kYellow{255, 255, 0};
constexpr int kPassKey = 114;

class MultiTouch : public ::testing::Test {
 protected:
  void SetUp() override {
    log_capture::clear();
    drain_keys();
    multitouch_setup();
  }
  void TearDown() override { drain_keys(); }
  void feed(int type, int code, int value) {
    input_event ev{};
    ev.type = static_cast<uint16_t>(type);
    ev.code = static_cast<uint16_t>(code);
    ev.value = value;
    multitouch_handle_event(ev);
  }
  // One finger's report as a panel sends it: slot, X, Y, then the frame end.
  void finger(int slot, int x, int y) {
    feed(EV_ABS, ABS_MT_SLOT, slot);
    feed(EV_ABS, ABS_MT_POSITION_X, x);
    feed(EV_ABS, ABS_MT_POSITION_Y, y);
    feed(EV_SYN, SYN_REPORT, 0);
  }
  // Picking the squares up redraws them: the screen changes.
  bool grabbed() const { return screen_.frames() > frames_at_start_; }
  // The centres of the yellow square in the top half and of the one in
  // the bottom half: {x1, y1, x2, y2}.
  std::vector<int> squares() const {
    std::vector<int> centres;
    for (int top : {0, 640}) {
      int x1 = 720, y1 = 1280, x2 = -1, y2 = -1;
      for (int y = top; y < top + 640; ++y) {
        for (int x = 0; x < 720; ++x) {
          if (screen_.pixel(x, y) != kYellow) continue;
          x1 = std::min(x1, x);
          y1 = std::min(y1, y);
          x2 = std::max(x2, x);
          y2 = std::max(y2, y);
        }
      }
      centres.push_back((x1 + x2 + 1) / 2);
      centres.push_back((y1 + y2 + 1) / 2);
    }
    return centres;
  }
  MemoryScreen screen_{720, 1280};
  int frames_at_start_ = screen_.frames();
};

TEST_F(MultiTouch, SquaresStartInOppositeCorners) {
  multitouch_draw_boxes(560, 320, 160, 1120);
  EXPECT_EQ(screen_.count(kYellow, 480, 240, 640, 400), 160 * 160);
  EXPECT_EQ(screen_.count(kYellow, 80, 1040, 240, 1200), 160 * 160);
  // A square reaching past the edge is not drawn.
  multitouch_draw_boxes(700, 320, 160, 1120);
  EXPECT_EQ(screen_.count(kYellow, 0, 0, 720, 1280), 160 * 160);
}

TEST_F(MultiTouch, PickUpDragTogetherAndPass) {
  finger(0, 560, 320);
  EXPECT_FALSE(grabbed());  // the first point has no predecessor
  finger(1, 160, 1120);
  EXPECT_TRUE(grabbed());
  EXPECT_EQ(squares(), (std::vector<int>{560, 320, 160, 1120}));

  // One finger alone moves nothing on screen, however often.
  const int frames = screen_.frames();
  finger(0, 530, 360);
  finger(0, 500, 400);
  EXPECT_EQ(screen_.frames(), frames);
  // Its partner's move completes the pair: one redraw.
  finger(1, 190, 1080);
  EXPECT_GT(screen_.frames(), frames);
  EXPECT_EQ(squares(), (std::vector<int>{500, 400, 190, 1080}));
  EXPECT_TRUE(drain_keys().empty());

  // Centres 280 apart in x (< 320) and 560 in y (< 640): success.
  finger(0, 450, 480);
  finger(1, 170, 1040);
  EXPECT_EQ(drain_keys(), std::vector<int>{kPassKey});
}

TEST_F(MultiTouch, PointsTooCloseOrOffTheSquaresPickNothingUp) {
  finger(0, 560, 320);
  finger(1, 400, 1120);  // only 160 apart in x (needs more than 240)
  EXPECT_FALSE(grabbed());
  finger(0, 560, 320);
  finger(1, 160, 1200);  // 80 from the centre: not strictly within half
  EXPECT_FALSE(grabbed());
}

TEST_F(MultiTouch, OnlyAYRightAfterAnXIsEvaluated) {
  finger(0, 560, 320);
  // Y without a fresh X, and an X cut off from its Y by another axis.
  feed(EV_ABS, ABS_MT_POSITION_Y, 1120);
  feed(EV_ABS, ABS_MT_POSITION_X, 160);
  feed(EV_ABS, ABS_MT_PRESSURE, 40);
  feed(EV_ABS, ABS_MT_POSITION_Y, 1120);
  EXPECT_FALSE(grabbed());
  feed(EV_ABS, ABS_MT_POSITION_X, 160);
  feed(EV_ABS, ABS_MT_POSITION_Y, 1121);
  EXPECT_TRUE(grabbed());
}

TEST_F(MultiTouch, PanelRangeIsScaledToTheScreen) {
  // A panel finer than the screen, as the default phone's.
  vphone::Testbed bench(
      "[[input]]\nname = \"vp_ts\"\nabs = { mt_position_x = [0, 1439], mt_position_y = [0, 2559] }\n");
  ASSERT_TRUE(bench.ok()) << bench.error();
  int panel = open("/dev/input/event0", O_RDONLY);
  ASSERT_GE(panel, 0);
  EXPECT_EQ(multitouch_read_panel_range(panel), 0);
  close(panel);
  finger(0, 1120, 640);   // (560, 320)
  finger(1, 320, 2240);   // (160, 1120)
  EXPECT_TRUE(grabbed());
}

}  // namespace
