// The screen reader on surfaces drawn with the program's own primitives
// and gr_text, laid out as the program's screens are: a title bar, text
// rows, a highlighted menu row, button labels.
#include "screen_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "graphics/graphics.h"
#include "screen_text_reference.h"

namespace {

class ScreenTextTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(gr_font_init(), 0);
    pixels_.assign(static_cast<size_t>(kW) * kH * 4, 0);
    surface_ = {kW, kH, kW * 4, 4, pixels_.data()};
    gr_draw = &surface_;
    gr_x_offset = gr_y_offset = 0;
    reader_ = std::make_unique<vphone::ScreenReader>(*gr_font());
    fill(33, 16, 28, 0, 0, kW, kH);
  }
  void TearDown() override { gr_draw = nullptr; }

  void fill(int r, int g, int b, int x1, int y1, int x2, int y2) {
    gr_color(r, g, b, 255);
    gr_fill(x1, y1, x2, y2);
  }
  void text(int r, int g, int b, int x, int y, const char* s, int a = 255) {
    gr_color(r, g, b, a);
    gr_text(x, y, s);
  }

  vphone::ScreenImage image() const {
    vphone::ScreenImage image;
    image.width = kW;
    image.height = kH;
    image.rgb.resize(static_cast<size_t>(kW) * kH * 3);
    for (int i = 0; i < kW * kH; ++i) std::memcpy(&image.rgb[i * 3], &pixels_[i * 4], 3);
    return image;
  }
  std::vector<vphone::TextRun> read() { return reader_->read(image()); }

  static std::string dump(const std::vector<vphone::TextRun>& runs) {
    std::string s;
    for (const auto& r : runs)
      s += "[" + r.text + "] at " + std::to_string(r.x) + "," + std::to_string(r.y) + " " +
           vphone::colour_name(r.r, r.g, r.b) + "\n";
    return s;
  }

  static constexpr int kW = 720, kH = 400;
  std::vector<uint8_t> pixels_;
  DrawSurface surface_{};
  std::unique_ptr<vphone::ScreenReader> reader_;
};

TEST_F(ScreenTextTest, ReadsTitleRowsAndColoursWhereGrTextPutThem) {
  fill(62, 30, 51, 0, 0, kW, 70);                   // title bar
  text(235, 214, 228, 0, 35 + 17, "- 按键");         // title, off the row grid
  text(0, 255, 0, 18 * 2, 104, "测试成功!");          // row 2, column 2
  text(255, 255, 255, 0, 139, "Version: V1.0_2026");  // row 3
  text(255, 0, 0, 18 * 3, 174, "PASS");               // row 4
  auto runs = read();
  ASSERT_EQ(runs.size(), 4u) << dump(runs);
  EXPECT_EQ(runs[0].text, "- 按键");
  EXPECT_EQ(runs[0].x, 0);
  EXPECT_EQ(runs[0].y, 52);
  EXPECT_EQ(vphone::colour_name(runs[0].r, runs[0].g, runs[0].b), "title");
  EXPECT_EQ(runs[1].text, "测试成功!");
  EXPECT_EQ(runs[1].x, 36);
  EXPECT_EQ(runs[1].y, 104);
  EXPECT_EQ(runs[1].width, 4 * 29 + 18);
  EXPECT_EQ(vphone::colour_name(runs[1].r, runs[1].g, runs[1].b), "green");
  EXPECT_EQ(runs[2].text, "Version: V1.0_2026");
  EXPECT_EQ(vphone::colour_name(runs[2].r, runs[2].g, runs[2].b), "white");
  EXPECT_EQ(runs[3].text, "PASS");
  EXPECT_EQ(vphone::colour_name(runs[3].r, runs[3].g, runs[3].b), "red");
}

TEST_F(ScreenTextTest, ReadsTheHighlightedMenuRowOverItsBar) {
  text(255, 255, 255, 0, 104, "1 屏幕测试");
  fill(201, 143, 182, 0, 104, kW, 139);  // the highlight bar of row 3
  text(17, 9, 14, 0, 139, "2 按键测试");
  text(255, 255, 255, 0, 174, "3 LED测试");
  auto runs = read();
  ASSERT_EQ(runs.size(), 3u) << dump(runs);
  EXPECT_EQ(runs[1].text, "2 按键测试");
  EXPECT_EQ(vphone::colour_name(runs[1].r, runs[1].g, runs[1].b), "selected");
  EXPECT_EQ(runs[0].text, "1 屏幕测试");
  EXPECT_EQ(runs[2].text, "3 LED测试");
}

TEST_F(ScreenTextTest, ButtonLabelsAnywhereAndSpacesBetweenWords) {
  fill(62, 30, 51, 0, 330, kW, 400);  // bottom bar
  text(0, 255, 0, 37, 383, "成功");
  text(255, 255, 0, 313, 383, "下一页");
  text(255, 0, 0, 611, 383, "失败");
  text(255, 255, 255, 5, 300, "a  b c");  // two blanks stay in the run
  auto runs = read();
  ASSERT_EQ(runs.size(), 4u) << dump(runs);
  EXPECT_EQ(runs[0].text, "a  b c");
  EXPECT_EQ(runs[0].x, 5);
  EXPECT_EQ(runs[1].text, "成功");
  EXPECT_EQ(runs[1].x, 37);
  EXPECT_EQ(runs[2].text, "下一页");
  EXPECT_EQ(vphone::colour_name(runs[2].r, runs[2].g, runs[2].b), "yellow");
  EXPECT_EQ(runs[3].text, "失败");
}

TEST_F(ScreenTextTest, LinesBoxesAndPlainFillsAreNotText) {
  gr_color(255, 255, 255, 255);
  for (int x = 0; x < kW; ++x) gr_draw_point(x, 200);  // a line across
  for (int y = 50; y < 300; ++y) gr_draw_point(400, y);  // and down
  fill(255, 255, 0, 100, 100, 160, 160);                  // a square
  fill(0, 0, 255, 0, 320, kW, 400);                       // a bar
  EXPECT_EQ(dump(read()), "");
}

TEST_F(ScreenTextTest, TranslucentTextIsReadInItsBlendedColour) {
  text(255, 255, 255, 0, 104, "OK", 128);
  auto runs = read();
  ASSERT_EQ(runs.size(), 1u) << dump(runs);
  EXPECT_EQ(runs[0].text, "OK");
  // 255 * 128 / 255 + 33 * 127 / 255 and so on, as gr_text blends.
  EXPECT_EQ(runs[0].r, (255 * 128 + 33 * 127) / 255);
  EXPECT_EQ(runs[0].g, (255 * 128 + 16 * 127) / 255);
}

// Text rows stacked as the test screens stack them (cells abutting, 35
// pixels apart), lines and bars of the text's own colour at every
// distance above and below a row's cells, and boxes around text: the
// reader reads each screen as the reference reader does, and the rows
// themselves are all read.
TEST_F(ScreenTextTest, ReadsAsTheReferenceWithLinesAtEveryDistanceFromTheText) {
  const vphone::ReferenceReader reference(*gr_font());
  for (int offset = -4; offset <= 8; ++offset) {
    SCOPED_TRACE("line at " + std::to_string(offset) + " from the cells' top");
    fill(33, 16, 28, 0, 0, kW, kH);
    const char* rows[] = {"GPS NUM: 4", "GPS SNR: 38", "GPS SNR: 33", "测试成功!", "GPS SNR: 28"};
    for (int i = 0; i < 5; ++i) text(255, 255, 255, 0, 35 * i + 69, rows[i]);
    // A line across above the third row and one under half of the fourth.
    fill(255, 255, 255, 0, 34 * 2 + offset, kW, 34 * 2 + offset + 1);
    fill(255, 255, 255, 0, 35 * 4 - offset, kW / 2, 35 * 4 - offset + 1);
    // A box whose top edge runs just above a label inside it.
    fill(255, 255, 255, 300, 250 + offset, 500, 251 + offset);
    fill(255, 255, 255, 300, 250 + offset, 301, 320);
    text(255, 255, 255, 310, 290, "SNR");
    const vphone::ScreenImage shot = image();
    const std::vector<vphone::TextRun> runs = reader_->read(shot);
    EXPECT_EQ(vphone::reading_difference(reference.read(shot), runs), "") << dump(runs);
  }
  // Without the lines every row is there.
  fill(33, 16, 28, 0, 0, kW, kH);
  const char* rows[] = {"GPS NUM: 4", "GPS SNR: 38", "GPS SNR: 33", "测试成功!", "GPS SNR: 28"};
  for (int i = 0; i < 5; ++i) text(255, 255, 255, 0, 35 * i + 69, rows[i]);
  auto runs = read();
  ASSERT_EQ(runs.size(), 5u) << dump(runs);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(runs[static_cast<size_t>(i)].text, rows[i]);
}

// The reader remembers the last image: the same pixels read again give
// the same text, and any change (one glyph, one colour) is read anew.
TEST_F(ScreenTextTest, ReadsAChangedScreenAnewAndTheSameScreenAlike) {
  text(255, 255, 255, 0, 104, "GPS SNR: 38");
  const vphone::ScreenImage first = image();
  ASSERT_EQ(dump(reader_->read(first)), "[GPS SNR: 38] at 0,104 white\n");
  EXPECT_EQ(dump(reader_->read(first)), "[GPS SNR: 38] at 0,104 white\n");
  fill(33, 16, 28, 0, 69, kW, 104);
  text(255, 255, 255, 0, 104, "GPS SNR: 39");
  EXPECT_EQ(dump(read()), "[GPS SNR: 39] at 0,104 white\n");
  fill(33, 16, 28, 0, 69, kW, 104);
  text(0, 255, 0, 0, 104, "GPS SNR: 39");
  EXPECT_EQ(dump(read()), "[GPS SNR: 39] at 0,104 green\n");
  EXPECT_EQ(dump(reader_->read(first)), "[GPS SNR: 38] at 0,104 white\n");
}

TEST(Colours, NamesAndTriples) {
  uint8_t rgb[3];
  ASSERT_TRUE(vphone::parse_colour("green", rgb));
  EXPECT_EQ(rgb[1], 255);
  ASSERT_TRUE(vphone::parse_colour("201,143,182", rgb));
  EXPECT_EQ(vphone::colour_name(rgb[0], rgb[1], rgb[2]), "highlight");
  EXPECT_FALSE(vphone::parse_colour("256,0,0", rgb));
  EXPECT_FALSE(vphone::parse_colour("1,2", rgb));
  EXPECT_FALSE(vphone::parse_colour("purple", rgb));
  EXPECT_EQ(vphone::colour_name(1, 2, 3), "1,2,3");
}

}  // namespace
