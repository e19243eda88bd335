// The coverage grid's bookkeeping on a 720x1280 screen: which cell a point
// chooses, the count and the pass key, the half-cell movement threshold,
// scaling from the range of a panel (the virtual phone's touch panel
// model), and points one past the screen.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <thread>
#include <vector>

#include "platform/testing/test_log.h"
#include "tests/display/display_tests.h"
#include "ui/test_surface.h"
#include "vphone/testbed/testbed.h"

namespace {

constexpr Rgb8 kGreen{0, 255, 0};
constexpr Rgb8 kRed{255, 0, 0};
constexpr int kPassKey = 114;

class Coverage : public ::testing::Test {
 protected:
  void SetUp() override {
    log_capture::clear();
    drain_keys();
    tp_setup_geometry();
    EXPECT_EQ(area_rectangle_init(), 4);
  }
  void TearDown() override { drain_keys(); }
  void feed(int type, int code, int value) {
    input_event ev{};
    ev.type = static_cast<uint16_t>(type);
    ev.code = static_cast<uint16_t>(code);
    ev.value = value;
    tp_handle_event(ev);
  }
  void sample(int x, int y) {
    feed(EV_ABS, ABS_MT_POSITION_X, x);
    feed(EV_ABS, ABS_MT_POSITION_Y, y);
  }
  // The covered count as it stands: what a point in the middle area, which
  // belongs to no cell, leaves (it queues the pass key once all are covered).
  static int covered() { return area_rectangle_check(360, 600); }
  MemoryScreen screen_{720, 1280};
};

TEST_F(Coverage, GeometryAndGridOf720x1280) {
  EXPECT_TRUE(log_capture::contains("area_rectangle_init: width=720, height=1280\n"));
  EXPECT_TRUE(log_capture::contains("area_rectangle_init: rect_w=144, rect_h=116\n"));
  // Grid lines in red: the left column's inner edge, the bottom band's
  // lower edge at 11 * 116 = 1276; rows below it belong to no cell.
  EXPECT_EQ(screen_.pixel(144, 600), kRed);
  EXPECT_EQ(screen_.pixel(300, 1276), kRed);
  EXPECT_EQ(screen_.pixel(719, 600), kRed);
  EXPECT_EQ(area_rectangle_check(300, 1278), 4);
}

// Which cell a point chooses: each row is a point and the count it leaves.
TEST_F(Coverage, PointsChooseTheirCell) {
  struct Case {
    int x, y, count;
  };
  const std::vector<Case> cases = {
      {144, 500, 5},   // x = rect_w still counts as the left column (cell 5)
      {144, 520, 5},   // the same cell again changes nothing
      {576, 500, 6},   // right column, cell 5
      {575, 500, 6},   // the middle area: nothing
      {10, 10, 7},     // the top-left corner is left cell 1, not top cell 1
      {300, 50, 8},    // top row, middle cell 2
      {300, 1200, 9},  // bottom row, middle cell 2
      {300, 1277, 9},  // below the band
      {720, 500, 9},   // one past the last column: no cell
      {100, 1279, 9},  // left column, index 11: no cell
  };
  for (const Case& c : cases) {
    EXPECT_EQ(area_rectangle_check(c.x, c.y), c.count) << c.x << "," << c.y;
  }
  // The newly covered left cell 5 (rows 464..580) is outlined in green.
  EXPECT_EQ(screen_.pixel(50, 464), kGreen);
  EXPECT_EQ(screen_.pixel(144, 500), kGreen);
  EXPECT_TRUE(drain_keys().empty());
}

TEST_F(Coverage, AllOpenCellsPassAndEveryLaterCallQueuesAgain) {
  for (int k = 0; k < 11; ++k) {
    area_rectangle_check(50, k * 116 + 50);
    area_rectangle_check(650, k * 116 + 50);
  }
  int count = 0;
  for (int x : {200, 360, 500}) {
    area_rectangle_check(x, 50);
    count = area_rectangle_check(x, 1200);
  }
  EXPECT_EQ(count, 32);
  EXPECT_TRUE(log_capture::contains("rect_cnt=32\n"));
  EXPECT_FALSE(log_capture::contains("rect_cnt=33"));
  EXPECT_EQ(drain_keys(), std::vector<int>{kPassKey});
  area_rectangle_check(360, 600);
  EXPECT_EQ(drain_keys(), std::vector<int>{kPassKey});
}

TEST_F(Coverage, TheFirstSampleOnlyBecomesTheLastPoint) {
  sample(300, 50);
  EXPECT_EQ(covered(), 4);
  EXPECT_EQ(screen_.count({255, 255, 255}, 0, 0, 720, 1280), 0);
  // Far enough from it: a white line to the new point, and its cell.
  sample(50, 300);
  EXPECT_EQ(covered(), 5);
  EXPECT_GT(screen_.count({255, 255, 255}, 60, 0, 290, 300), 50);
}

TEST_F(Coverage, LessThanHalfACellDrawsNothing) {
  sample(50, 300);
  sample(50 + 72, 300 + 58);  // half of 144 and of 116, rounded up: still too little
  EXPECT_EQ(covered(), 4);
  EXPECT_EQ(screen_.count({255, 255, 255}, 0, 0, 720, 1280), 0);
  sample(50, 300 + 59);  // one more pixel down
  EXPECT_EQ(covered(), 5);
  // Only a Y event evaluates a point: X alone moves nothing.
  feed(EV_ABS, ABS_MT_POSITION_X, 650);
  EXPECT_EQ(covered(), 5);
}

TEST_F(Coverage, PanelRangeScalesAndItsMaximumStaysOnScreen) {
  // A panel finer than the screen, as the default phone's.
  vphone::Testbed bench(
      "[[input]]\nname = \"vp_ts\"\nabs = { mt_position_x = [0, 1439], mt_position_y = [0, 2559] }\n");
  ASSERT_TRUE(bench.ok()) << bench.error();
  int panel = open("/dev/input/event0", O_RDONLY);
  ASSERT_GE(panel, 0);
  EXPECT_TRUE(tp_read_panel_range(panel));
  close(panel);
  sample(1000, 1000);  // -> (500, 500)
  sample(1439, 1000);  // the panel's maximum: the last column, right cell 5
  EXPECT_EQ(covered(), 5);
  EXPECT_EQ(tp_scale(1439, 720, 1439), 719);
  EXPECT_EQ(tp_scale(719, 720, 1439), 359);
  EXPECT_EQ(tp_scale(-5, 720, 1439), 0);
  EXPECT_EQ(tp_scale(700, 720, 0), 0);  // a panel reporting maximum 0
}

// Lines of the grid end at x = W and y = H: nothing may land outside the
// surface, here one with padding around it in the same block of memory.
TEST(CoverageEdges, TheGridWritesNothingOutsideTheSurface) {
  MemoryScreen screen(720, 1280);
  constexpr int kW = 200, kH = 330, kPad = 8;
  constexpr int kStride = (kW + 2 * kPad) * 4;
  std::vector<uint8_t> block(static_cast<size_t>(kStride) * (kH + 2 * kPad), 0xAB);
  DrawSurface padded{kW, kH, kStride, 4, block.data() + kPad * kStride + kPad * 4};
  DrawSurface* shown = gr_draw;
  gr_draw = &padded;
  tp_setup_geometry();
  area_rectangle_init();
  gr_draw = &padded;  // the flip handed back the screen's surface
  for (int y = 0; y < kH; y += 3) area_rectangle_check(kW, y);
  for (int x = 0; x <= kW; x += 7) area_rectangle_check(x, kH);
  gr_draw = shown;
  drain_keys();
  for (int y = 0; y < kH + 2 * kPad; ++y) {
    for (int x = 0; x < (kW + 2 * kPad) * 4; ++x) {
      bool inside = y >= kPad && y < kPad + kH && x >= kPad * 4 && x < (kPad + kW) * 4;
      if (!inside) {
        ASSERT_EQ(block[static_cast<size_t>(y) * kStride + x], 0xAB) << x << "," << y;
      }
    }
  }
}

// A worker that cannot use the panel ends the screen with the fail key;
// the screen's key wait empties the queue as it begins, so the key must
// not go in before that wait is under way.
TEST(PanelFailure, TheFailKeyOutlivesTheStartOfTheKeyWait) {
  drain_keys();
  std::atomic<unsigned char> running{1};
  std::thread worker([&running] { tp_queue_fail_key(running); });
  usleep(50 * 1000);
  ui_clear_key_queue();  // what the key wait does first
  timespec deadline{time(nullptr) + 2, 0};
  EXPECT_EQ(ui_wait_key(&deadline), 116);
  worker.join();

  // Once the screen has ended, the key goes in at once.
  running = 0;
  tp_queue_fail_key(running);
  EXPECT_EQ(drain_keys(), std::vector<int>{116});
}

}  // namespace
