// The console geometry and the menu dialogue on a memory screen: paging by
// the middle button and by volume down, taps on rows, the root menu's
// inert keys, the cut of long items and the colours of result rows. The
// rows are read off the screen with the phone's screen reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/testing/test_log.h"
#include "ui/test_surface.h"
#include "vphone/testbed/testbed.h"

namespace {

constexpr Rgb8 kWhite{255, 255, 255};
constexpr Rgb8 kGreen{0, 255, 0};
constexpr Rgb8 kRed{255, 0, 0};
constexpr Rgb8 kSelected{17, 9, 14};
constexpr Rgb8 kHighlight{201, 143, 182};

TEST(Geometry, FromTheScreenSize) {
  struct {
    int w, h, tp_rows, rows, cols;
  } cases[] = {{720, 1280, 14, 17, 40}, {480, 854, 8, 11, 26}, {1440, 2560, 30, 35, 63}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.w);
    log_capture::clear();
    MemoryScreen screen(c.w, c.h);
    EXPECT_EQ(text_tp_rows, c.tp_rows);
    EXPECT_EQ(page_num, c.tp_rows);
    EXPECT_EQ(text_rows, c.rows);
    EXPECT_EQ(text_cols, c.cols);
    EXPECT_EQ(char_width, 29);
    EXPECT_EQ(char_height, 35);
    // The width line reports the column count before its clamp.
    EXPECT_TRUE(log_capture::contains("ui_init: mmitest fb_w=" + std::to_string(c.w) +
                                      ", cols=" + std::to_string(c.w / 18) + "\n"));
    EXPECT_TRUE(log_capture::contains("ui_init: mmitest fb_h=" + std::to_string(c.h) +
                                      ", text_rows=" + std::to_string(c.rows) +
                                      ",text_tp_rows=" + std::to_string(c.tp_rows) +
                                      ",page_num=" + std::to_string(c.tp_rows) + "\n"));
  }
}

class Menu : public ::testing::Test {
 protected:
  void SetUp() override {
    page_shown = 0;
    menu_change = 0;
    saved_page_shown = 0;
    prev_menu_change = 0;
    hide_pass_button = 0;
    ui_set_text_visible(1);
    log_capture::clear();
    for (int i = 0; i < 30; ++i) texts_.push_back("- item " + std::to_string(i));
    for (const std::string& t : texts_) items_.push_back(t.c_str());
    items_.push_back(nullptr);
  }
  // The text shown in each bar (0: the title bar), runs joined left to
  // right, read off the screen at once.
  std::vector<std::string> rows() {
    std::vector<std::string> texts(1280 / 70 + 1);
    for (const vphone::TextRun& run : vphone::read_text(*gr_draw)) {
      const size_t bar = static_cast<size_t>((run.y - 1) / 70);
      if (run.y > 0 && bar < texts.size()) texts[bar] += run.text;
    }
    return texts;
  }
  std::string row(int j) { return rows()[static_cast<size_t>(j)]; }
  // The page shown: the items from `first` on, `items` of them left in the
  // list, as many as the page's 14 rows hold, and nothing below them.
  void expect_page(int first, int items) {
    const int shown = std::min(items, 14);
    const std::vector<std::string> bars = rows();
    for (int j = 1; j <= shown; ++j) EXPECT_EQ(bars[static_cast<size_t>(j)], texts_[first + j - 1]) << "row " << j;
    if (shown < 14) {
      EXPECT_EQ(bars[static_cast<size_t>(shown + 1)], "") << "row " << shown + 1;
    }
  }
  MemoryScreen screen_{720, 1280};
  std::vector<std::string> texts_;
  std::vector<const char*> items_;
};

TEST_F(Menu, MiddleButtonTurnsThePagesAndWraps) {
  WaitingCall menu(show_menu_call("t", items_.data(), 0, -1, 30));
  expect_page(0, 30);
  ASSERT_TRUE(menu.press(107));
  expect_page(14, 16);
  EXPECT_EQ(menu_change, 2);
  EXPECT_EQ(page_shown, 1);
  ASSERT_TRUE(menu.press(107));
  expect_page(28, 2);
  EXPECT_EQ(menu_change, 3);
  EXPECT_EQ(page_shown, 2);
  ASSERT_TRUE(menu.press(107));
  expect_page(0, 30);
  EXPECT_EQ(menu_change, 1);
  EXPECT_EQ(page_shown, 0);
  // Volume up chooses the highlighted item: the page's first.
  ASSERT_TRUE(menu.press(107));
  menu.press(115);
  EXPECT_EQ(menu.result(), 14);
}

TEST_F(Menu, VolumeDownCrossesPageEndsAndWrapsAfterTheLast) {
  WaitingCall menu(show_menu_call("t", items_.data(), 0, 12, 30));
  ASSERT_TRUE(menu.press(114));  // item 13, the page's last
  expect_page(0, 30);
  ASSERT_TRUE(menu.press(114));  // item 14: page 1, its first item highlighted
  expect_page(14, 16);
  EXPECT_EQ(page_shown, 1);
  EXPECT_EQ(screen_.pixel(700, 75), kHighlight);
  for (int i = 15; i <= 28; ++i) ASSERT_TRUE(menu.press(114));
  expect_page(28, 2);
  EXPECT_EQ(menu_change, 3);
  ASSERT_TRUE(menu.press(114));  // item 29, the last
  ASSERT_TRUE(menu.press(114));  // back to item 0 on page 0
  expect_page(0, 30);
  EXPECT_EQ(page_shown, 0);
  EXPECT_EQ(menu_change, 1);
  menu.press(115);
  EXPECT_EQ(menu.result(), 0);
}

TEST_F(Menu, TapsChooseRowsOfThePageShown) {
  {
    WaitingCall menu(show_menu_call("t", items_.data(), 0, -1, 30));
    ASSERT_TRUE(menu.press(107));
    menu.press(5);
    EXPECT_EQ(menu.result(), 18);  // 14 + 5 - 1
  }
  {
    // Reopened with the last choice: its page is shown again.
    WaitingCall menu(show_menu_call("t", items_.data(), 0, 18, 30));
    expect_page(14, 16);
    ASSERT_TRUE(menu.press(107));  // the short last page: items 28 and 29
    EXPECT_TRUE(menu.press(5));    // below the last item: ignored
    EXPECT_TRUE(log_capture::contains("mmitest TOUCH SELECT_ITEM"));
    menu.press(2);
    EXPECT_EQ(menu.result(), 29);
  }
}

TEST_F(Menu, AShortMenuHasOnePage) {
  WaitingCall menu(show_menu_call("t", items_.data() + 25, 0, -1, 5));
  ASSERT_TRUE(menu.press(107));
  EXPECT_TRUE(log_capture::contains("mmitest uishow one has one page"));
  expect_page(25, 5);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(menu.press(114));  // 1, 2, 3, 4, then wraps to 0
  menu.press(115);
  EXPECT_EQ(menu.result(), 0);
}

TEST_F(Menu, SubmenusAreLeftWithPowerOrTheRightButton) {
  for (int key : {116, 106}) {
    SCOPED_TRACE(key);
    WaitingCall menu(show_menu_call("t", items_.data(), 0, -1, 30));
    menu.press(key);
    EXPECT_EQ(menu.result(), -1);
    EXPECT_EQ(menu_change, 0);
  }
}

TEST_F(Menu, RootMenuPowerIsInertAndTheRightButtonReturnsToPageZero) {
  WaitingCall menu(show_menu_call("t", items_.data(), 1, -1, 30));
  EXPECT_TRUE(menu.press(116));
  EXPECT_TRUE(menu.press(106));  // page 0: inert
  ASSERT_TRUE(menu.press(107));
  expect_page(14, 16);
  EXPECT_TRUE(menu.press(106));
  expect_page(0, 30);
  EXPECT_EQ(page_shown, 0);
  EXPECT_EQ(menu_change, 0);
  menu.press(115);
  EXPECT_EQ(menu.result(), 0);
}

TEST_F(Menu, KeysDoNothingBeforeStartUpCompletes) {
  ui_set_text_visible(0);
  WaitingCall menu(show_menu_call("t", items_.data(), 0, -1, 30));
  for (int key : {115, 116, 106, 3}) EXPECT_TRUE(menu.press(key));
  EXPECT_EQ(log_capture::count("mmitest device_handle_key -1\n"), 4);
  EXPECT_EQ(log_capture::count("mmitest NO_ACTION\n"), 4);
  ui_set_text_visible(1);
  menu.press(115);
  EXPECT_EQ(menu.result(), 0);
}

TEST_F(Menu, LongItemsAreCutAtTextColsLessOneBytes) {
  std::string long_item(60, 'x');
  std::string cjk = "- 一二三四五六七八九十一二三四五";  // 2 + 15 * 3 bytes
  const char* items[] = {long_item.c_str(), cjk.c_str(), nullptr};
  WaitingCall menu(show_menu_call("t", items, 0, -1, 2));
  EXPECT_EQ(row(1), std::string(39, 'x'));
  // The cut is by bytes and may split a character, whose first byte is
  // then not drawn.
  EXPECT_EQ(row(2), cjk.substr(0, 38));
}

TEST_F(Menu, ResultRowsAreColouredByTheirVerdict) {
  const char* items[] = {"屏幕:成功", "触摸屏:失败", "按键:未测", "马达:成功", nullptr};
  WaitingCall menu(show_menu_call("t", items, 0, 3, 4));
  auto bar = [](int j) { return 70 * j; };
  EXPECT_GT(screen_.count(kGreen, 0, bar(1), 720, bar(2)), 0);
  EXPECT_EQ(screen_.count(kRed, 0, bar(1), 720, bar(2)), 0);
  EXPECT_GT(screen_.count(kRed, 0, bar(2), 720, bar(3)), 0);
  EXPECT_GT(screen_.count(kWhite, 0, bar(3), 720, bar(4)), 0);
  EXPECT_EQ(screen_.count(kGreen, 0, bar(3), 720, bar(4)), 0);
  // The selected row is drawn in the selected colour on the highlight.
  EXPECT_EQ(screen_.count(kGreen, 0, bar(4), 720, bar(5)), 0);
  EXPECT_GT(screen_.count(kSelected, 0, bar(4), 720, bar(5)), 0);
  // The line under the last row, drawn over the highlight's last pixel row.
  EXPECT_EQ(screen_.pixel(719, bar(5)), kWhite);
  EXPECT_EQ(screen_.pixel(719, bar(5) + 1), (Rgb8{33, 16, 28}));
}

}  // namespace
