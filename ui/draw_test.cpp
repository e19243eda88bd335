// The test-screen drawing helpers on a 720x1280 memory screen: palette,
// wrapping, the UTF-8 prefix, cleared rows and cells, the buttons and the
// line end points.
#include <gtest/gtest.h>

#include <string>

#include "platform/testing/test_log.h"
#include "ui/test_surface.h"

namespace {

constexpr Rgb8 kBlack{0, 0, 0};
constexpr Rgb8 kBackground{33, 16, 28};
constexpr Rgb8 kWhite{255, 255, 255};

class Draw : public ::testing::Test {
 protected:
  void SetUp() override {
    hide_pass_button = 0;
    screen_.fill(kBlack);
    ui_set_color(0);
  }
  // Pixels with ink (not black) in x1 <= x < x2 of text row r.
  int ink_in_row(int r, int x1, int x2) {
    int bottom = char_height * (r - 1) + 69;
    return (x2 - x1) * char_height - screen_.count(kBlack, x1, bottom - char_height, x2, bottom);
  }
  MemoryScreen screen_{720, 1280};
};

TEST_F(Draw, Palette) {
  struct {
    int n;
    Rgb8 c;
  } cases[] = {{0, kWhite},          {7, kWhite},           {2, {255, 0, 0}},   {3, {0, 0, 255}},
               {4, {0, 255, 0}},     {5, {255, 255, 0}},    {6, kBackground},   {8, {62, 30, 51}},
               {9, {235, 214, 228}}, {10, {201, 143, 182}}, {11, {17, 9, 14}},  {1, kBlack},
               {12, kBlack},         {-3, kBlack}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    screen_.fill(kWhite);
    ui_set_color(c.n);
    gr_fill(0, 0, 4, 4);
    EXPECT_EQ(screen_.pixel(2, 2), c.c);
    EXPECT_EQ(gr_current_color.a, 255);
  }
}

TEST_F(Draw, AsciiTextWrapsAt39CharactersOnA720PixelScreen) {
  std::string text(100, 'M');
  EXPECT_EQ(ui_show_text(2, 0, text.c_str()), 5);
  // Row 2 and 3: 39 cells of 18 pixels each; row 4: the last 22.
  for (int r : {2, 3}) {
    SCOPED_TRACE(r);
    EXPECT_GT(ink_in_row(r, 38 * 18, 39 * 18), 0);
    EXPECT_EQ(ink_in_row(r, 39 * 18, 720), 0);
  }
  EXPECT_GT(ink_in_row(4, 21 * 18, 22 * 18), 0);
  EXPECT_EQ(ink_in_row(4, 22 * 18, 720), 0);
  EXPECT_EQ(ink_in_row(5, 0, 720), 0);
}

// Regression: a fixed cut at K - 10 = 29 characters laid 29 cells of 29
// pixels (841) on a 720-pixel line, and the last characters of every full
// line were never seen. A line now holds what fits by the cells' advances.
TEST_F(Draw, ChineseTextWrapsWhereItsCellsReachTheRightEdge) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "中";
  EXPECT_EQ(ui_show_text(3, 0, text.c_str()), 5);
  // 24 cells of 29 pixels fit in 720; the second line holds the last 16.
  EXPECT_GT(ink_in_row(3, 23 * 29, 24 * 29), 0);
  EXPECT_EQ(ink_in_row(3, 24 * 29, 720), 0);
  EXPECT_GT(ink_in_row(4, 15 * 29, 16 * 29), 0);
  EXPECT_EQ(ink_in_row(4, 16 * 29, 720), 0);
}

TEST_F(Draw, MixedTextIsLaidByEachCellsWidthFromItsColumn) {
  // From column 2 (x 36) there are 684 pixels: 10 ASCII cells (180) and
  // 17 CJK cells (493) fit, the 18th (522 + 180 > 684) goes to row 3.
  std::string text(10, 'M');
  for (int i = 0; i < 20; ++i) text += "中";
  EXPECT_EQ(ui_show_text(2, 2, text.c_str()), 4);
  EXPECT_GT(ink_in_row(2, 36 + 180 + 16 * 29, 36 + 180 + 17 * 29), 0);
  EXPECT_EQ(ink_in_row(2, 36 + 180 + 17 * 29, 720), 0);
  EXPECT_GT(ink_in_row(3, 36 + 2 * 29, 36 + 3 * 29), 0);
  EXPECT_EQ(ink_in_row(3, 36 + 3 * 29, 720), 0);
}

TEST_F(Draw, ByteStringsThatAreNotUtf8WrapByTheirCharacterWalk) {
  // A stray continuation byte is a character of its own: 35 characters in
  // 35 bytes wrap as ASCII, on one line of 39.
  std::string stray = "\x80" + std::string(34, 'M');
  EXPECT_EQ(ui_show_text(2, 0, stray.c_str()), 3);
  // A lead byte that starts no valid sequence makes the text non-ASCII;
  // nothing draws from that byte on, so the whole text takes one row.
  std::string lead = "\xe4MM" + std::string(60, 'M');
  EXPECT_EQ(ui_show_text(4, 0, lead.c_str()), 5);
  EXPECT_EQ(ink_in_row(4, 0, 720), 0);
}

TEST_F(Draw, TextStartsAtItsColumnAndEmptyTextDrawsNothing) {
  EXPECT_EQ(ui_show_text(5, 0, ""), 5);
  EXPECT_EQ(screen_.count(kBlack, 0, 0, 720, 1280), 720 * 1280);
  EXPECT_EQ(ui_show_text(2, 3, "MM"), 3);
  EXPECT_EQ(ink_in_row(2, 0, 54), 0);
  EXPECT_GT(ink_in_row(2, 54, 90), 0);
}

TEST(Utf8PrefixBytes, Table) {
  struct {
    const char* text;
    int n;
    int bytes;
  } cases[] = {
      {"ab中文", 3, 5}, {"ab中文", 4, 8}, {"ab中文", 9, 8}, {"ab中文", 0, 0},
      {"ab", -1, 0},    {"", 3, 0},       {"é€😀x", 3, 9},  {"\xe4\xb8", 1, 2},  // cut sequence
      {"\xf8MMMMx", 1, 5},  {"\xfeMMMMMMx", 1, 7}, {"\xffMMMMMMMx", 1, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(utf8_prefix_bytes(c.text, c.n), c.bytes);
  }
}

TEST_F(Draw, TitleRowsAndCells) {
  ui_show_title("M");
  EXPECT_EQ(screen_.pixel(719, 0), (Rgb8{62, 30, 51}));
  EXPECT_EQ(screen_.pixel(719, 69), (Rgb8{62, 30, 51}));
  EXPECT_EQ(screen_.pixel(719, 70), kBlack);
  EXPECT_GT(screen_.count({235, 214, 228}, 0, 0, 18, 70), 0);

  screen_.fill(kWhite);
  ui_clear_rows(3, 2);  // y 105 to 175
  EXPECT_EQ(screen_.pixel(0, 104), kWhite);
  EXPECT_EQ(screen_.pixel(0, 105), kBackground);
  EXPECT_EQ(screen_.pixel(719, 174), kBackground);
  EXPECT_EQ(screen_.pixel(0, 175), kWhite);

  screen_.fill(kWhite);
  ui_clear_cells(2, 1, 2, 3);  // x 36 to 90, y 70 to 105
  EXPECT_EQ(screen_.pixel(35, 80), kWhite);
  EXPECT_EQ(screen_.pixel(36, 70), kBackground);
  EXPECT_EQ(screen_.pixel(89, 104), kBackground);
  EXPECT_EQ(screen_.pixel(90, 80), kWhite);
  EXPECT_EQ(screen_.pixel(50, 105), kWhite);

  ui_clear_screen();
  EXPECT_EQ(screen_.count(kBackground, 0, 0, 720, 1280), 720 * 1280);
  ui_fill_screen(1, 2, 3);
  EXPECT_EQ(screen_.count({1, 2, 3}, 0, 0, 720, 1280), 720 * 1280);
}

TEST_F(Draw, ButtonsOnlyForTheLabelsGiven) {
  // Bottom bar of a 1280-pixel screen: squares of 160 from y 1120.
  ui_draw_buttons(nullptr, "下一页", nullptr);
  EXPECT_EQ(screen_.pixel(280, 1120), (Rgb8{0, 0, 255}));
  EXPECT_EQ(screen_.pixel(439, 1279), (Rgb8{0, 0, 255}));
  EXPECT_EQ(screen_.pixel(279, 1200), kBlack);
  EXPECT_EQ(screen_.pixel(440, 1200), kBlack);
  EXPECT_EQ(screen_.pixel(0, 1279), kBlack);
  EXPECT_EQ(screen_.pixel(719, 1279), kBlack);
  // Three-character label: starts 3 * 29 / 2 = 43 pixels left of the middle.
  EXPECT_GT(screen_.count(kWhite, 317, 1120, 317 + 87, 1280), 0);
  EXPECT_EQ(screen_.count(kWhite, 280, 1120, 317, 1280), 0);
  EXPECT_EQ(gr_current_color.r, 255);
  EXPECT_EQ(gr_current_color.g, 255);

  screen_.fill(kWhite);
  hide_pass_button = 1;
  ui_draw_buttons(nullptr, nullptr, "失败");
  EXPECT_EQ(screen_.count(kBackground, 0, 1120, 160, 1280), 160 * 160);
  EXPECT_EQ(screen_.pixel(560, 1120), (Rgb8{255, 0, 0}));
  EXPECT_EQ(screen_.pixel(300, 1200), kWhite);

  screen_.fill(kBlack);
  hide_pass_button = 0;
  ui_draw_buttons("成功", nullptr, "失败");
  EXPECT_EQ(screen_.pixel(0, 1120), (Rgb8{0, 255, 0}));
  EXPECT_EQ(screen_.pixel(159, 1279), (Rgb8{0, 255, 0}));
  EXPECT_EQ(screen_.pixel(160, 1279), kBlack);
  // Labels in white from h - char_width = 51 and 560 + 51.
  EXPECT_GT(screen_.count(kWhite, 51, 1120, 109, 1280), 0);
  EXPECT_GT(screen_.count(kWhite, 611, 1120, 669, 1280), 0);
}

TEST_F(Draw, LineEndPoints) {
  struct Point {
    int x, y;
  };
  struct {
    int x1, y1, x2, y2;
    std::vector<Point> points;
  } cases[] = {
      {10, 5, 13, 5, {{11, 5}, {12, 5}, {13, 5}}},
      {13, 5, 10, 5, {{11, 5}, {12, 5}}},
      {20, 10, 20, 13, {{20, 11}, {20, 12}, {20, 13}}},
      {20, 13, 20, 10, {{20, 11}, {20, 12}}},
      {0, 0, 4, 8, {{0, 1}, {1, 2}, {1, 3}, {2, 4}, {2, 5}, {3, 6}, {3, 7}, {4, 8}}},
      {4, 8, 0, 0, {{0, 1}, {1, 2}, {1, 3}, {2, 4}, {2, 5}, {3, 6}, {3, 7}}},
      {30, 30, 30, 30, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x1 << "," << c.y1 << " -> " << c.x2 << "," << c.y2);
    screen_.fill(kBlack);
    ui_set_color(0);
    ui_draw_line(c.x1, c.y1, c.x2, c.y2);
    for (const Point& p : c.points) EXPECT_EQ(screen_.pixel(p.x, p.y), kWhite) << p.x << "," << p.y;
    EXPECT_EQ(screen_.count(kWhite, 0, 0, 64, 64), static_cast<int>(c.points.size()));
  }
}

}  // namespace
