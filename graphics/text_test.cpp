// The built-in font table, its unpack and index, the UTF-8 decoder and
// gr_text on an in-memory surface.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "graphics/graphics.h"
#include "platform/testing/test_log.h"

namespace {

uint32_t u32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

TEST(FontTable, HeaderCodePointsAndCoverage) {
  ASSERT_GT(gr_font_table_size, 20u + 4 * 7540);
  EXPECT_EQ(u32(gr_font_table), 7540u);
  EXPECT_EQ(u32(gr_font_table + 4), 18u);
  EXPECT_EQ(u32(gr_font_table + 8), 35u);
  EXPECT_EQ(u32(gr_font_table + 12), 29u);
  EXPECT_EQ(u32(gr_font_table + 16), 35u);
  EXPECT_EQ(gr_font_table[gr_font_table_size - 1], 0) << "stream ends with the 0 byte";

  ASSERT_EQ(gr_font_init(), 0);
  const UnpackedFont* f = gr_font();
  ASSERT_NE(f, nullptr);
  // The last glyph ends exactly at the end of the stream.
  EXPECT_EQ(f->pixels_covered, 7616525u);
  for (uint32_t g = 0; g < 95; ++g) EXPECT_EQ(f->code_points[g], 0x20 + g);
  const struct {
    int glyph;
    uint32_t cp;
  } telling[] = {{95, 0x3000}, {96, 0x3001}, {97, 0x3002}, {98, 0x30FB}, {99, 0x02C9},
                 {104, 0x2015}, {105, 0xFF5E}, {777, 0x554A}, {7539, 0x9F44}};
  for (const auto& t : telling) EXPECT_EQ(f->code_points[t.glyph], t.cp) << "glyph " << t.glyph;
  // Space and ideographic space are empty; letters have ink.
  for (int i = 0; i < 18 * 35; ++i) ASSERT_EQ(f->bitmaps[0][i], 0);
  for (int i = 0; i < 29 * 35; ++i) ASSERT_EQ(f->bitmaps[95][i], 0);
  int ink = 0;
  for (int i = 0; i < 18 * 35; ++i) ink += f->bitmaps[33][i] == 255;
  EXPECT_GT(ink, 40);
  // Two-level coverage only.
  for (uint64_t i = 0; i < f->pixels_covered; ++i) ASSERT_TRUE(f->pixels[i] == 0 || f->pixels[i] == 255);
}

TEST(FontTable, IndexFindsWhatALinearSearchFinds) {
  ASSERT_EQ(gr_font_init(), 0);
  const UnpackedFont* f = gr_font();
  for (uint32_t g = 0; g < f->glyph_count; ++g) {
    ASSERT_EQ(font_find_glyph(f, f->code_points[g]), static_cast<int>(g)) << "code points are unique";
  }
  EXPECT_EQ(font_find_glyph(f, 'A'), 33);
  EXPECT_EQ(font_find_glyph(f, 0x6D4B), 1030);  // 测
  EXPECT_EQ(font_find_glyph(f, 0x00C4), -1);
  EXPECT_EQ(font_find_glyph(f, 0x20AC), -1);
  EXPECT_EQ(font_find_glyph(f, 0x1F600), -1);
  for (uint32_t cp : {0x00E9u, 0x00B0u, 0x00D7u}) EXPECT_GE(font_find_glyph(f, cp), 95) << cp;
}

// A table of 95 ASCII and 1 CJK glyph with 1x2 and 2x2 cells: 95*2 + 4 =
// 194 pixels, with the given stream.
std::vector<uint8_t> tiny_table(const std::vector<uint8_t>& stream, uint32_t dup_cp = 0) {
  std::vector<uint8_t> t;
  auto put = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) t.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put(96);
  put(1);
  put(2);
  put(2);
  put(2);
  for (uint32_t c = 0x20; c <= 0x7E; ++c) put(c);
  put(dup_cp ? dup_cp : 0x4E00);
  t.insert(t.end(), stream.begin(), stream.end());
  return t;
}

TEST(FontUnpack, StreamMustCoverTheCellsExactly) {
  log_capture::clear();
  struct Case {
    const char* what;
    std::vector<uint8_t> stream;
    int result;
  } cases[] = {
      // 127 + 63 background, then the CJK cell: 2 background, 2 ink.
      {"exact", {0x7F, 0x3F + 2, 0x82, 0}, 0},
      {"zero-length runs are passed over", {0x80, 0x7F, 0x3F + 2, 0x80, 0x82, 0}, 0},
      {"one pixel short", {0x7F, 0x3F + 2, 0x81, 0}, -1},
      {"one pixel too many", {0x7F, 0x3F + 2, 0x83, 0}, -1},
      {"far too many", {0xFF, 0xFF, 0xFF, 0xFF, 0}, -1},
      {"no end byte", {0x7F, 0x3F + 2, 0x82}, -1},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> t = tiny_table(c.stream);
    UnpackedFont f;
    ASSERT_EQ(font_unpack(t.data(), t.size(), &f), c.result) << c.what;
    if (c.result == 0) {
      EXPECT_EQ(f.pixels_covered, 194u);
      const uint8_t cjk[4] = {0, 0, 255, 255};
      EXPECT_EQ(std::memcmp(f.bitmaps[95], cjk, 4), 0) << c.what;
      EXPECT_EQ(f.bitmaps[94][1], 0);
      font_release(&f);
    }
  }
  EXPECT_TRUE(log_capture::contains("font stream")) << log_capture::dump();
  UnpackedFont f;
  std::vector<uint8_t> t = tiny_table({0x7F, 0x3F + 2, 0x82, 0});
  EXPECT_EQ(font_unpack(t.data(), 30, &f), -1) << "truncated code point table";
  EXPECT_EQ(font_unpack(t.data(), 10, &f), -1) << "truncated header";
}

TEST(FontUnpack, DuplicateCodePointFindsTheLowestGlyph) {
  std::vector<uint8_t> t = tiny_table({0x7F, 0x3F + 2, 0x82, 0}, 'A');
  UnpackedFont f;
  ASSERT_EQ(font_unpack(t.data(), t.size(), &f), 0);
  EXPECT_EQ(font_find_glyph(&f, 'A'), 33);
  EXPECT_EQ(font_find_glyph(&f, 0x4E00), -1);
  font_release(&f);
}

TEST(Utf8Decode, Table) {
  struct Case {
    const char* bytes;
    int n;
    int result;  // > 0 used, 0 incomplete, -1 malformed
    uint32_t cp;
  } cases[] = {
      {"A", 1, 1, 'A'},
      {"\xC3\xA9", 2, 2, 0xE9},
      {"\xC3\xA9", 1, 0, 0},
      {"\xC0\x80", 2, -1, 0},           // overlong
      {"\xE6\xB5\x8B", 3, 3, 0x6D4B},   // 测
      {"\xE6\xB5\x8B", 2, 0, 0},
      {"\xE0\x80\x80", 3, -1, 0},       // overlong three-byte
      {"\xF0\x9F\x98\x80", 4, 4, 0x1F600},
      {"\xED\xA0\x80", 3, 3, 0xD800},   // surrogates decode; they find no glyph
      {"\xF8\x88\x80\x80\x80", 5, 5, 0x200000},
      {"\xFC\x84\x80\x80\x80\x80", 6, 6, 0x4000000},
      {"\x80", 1, 0, 0},                // stray continuation: runs out first
      {"\x80" "A", 2, -1, 0},           // ... or is malformed
      {"\xFE\x80\x80\x80\x80\x80\x80", 7, -1, 0},
      {"\xFE\x80\x80\x80\x80\x80", 6, -1, 0},  // six bytes read, no row left
      {"\xFE\x80\x80\x80\x80", 5, 0, 0},        // runs out before the sixth
      {"\xFF", 1, 0, 0},
      {"\xC3" "A", 2, -1, 0},           // not a continuation byte
  };
  for (const Case& c : cases) {
    uint32_t out = 0xDEADBEEF;
    int r = utf8_decode(&out, c.bytes, c.n);
    if (c.result < 0) {
      EXPECT_LT(r, 0) << c.bytes;
    } else {
      EXPECT_EQ(r, c.result) << c.bytes;
    }
    EXPECT_EQ(out, c.result > 0 ? c.cp : 0xDEADBEEF) << c.bytes;
  }
}

class Text : public ::testing::Test {
 protected:
  static constexpr int kW = 200, kH = 120, kGuard = 256;
  void SetUp() override {
    ASSERT_EQ(gr_font_init(), 0);
    memory_.assign(kGuard + kW * 4 * kH + kGuard, 0x33);
    surface_ = {kW, kH, kW * 4, 4, memory_.data() + kGuard};
    gr_draw = &surface_;
    gr_x_offset = gr_y_offset = 0;
    gr_color(0, 0, 0, 255);
    gr_clear();
    gr_color(255, 255, 255, 255);
  }
  void TearDown() override {
    for (int i = 0; i < kGuard; ++i) {
      ASSERT_EQ(memory_[i], 0x33);
      ASSERT_EQ(memory_[memory_.size() - 1 - i], 0x33);
    }
    gr_draw = nullptr;
  }
  bool lit(int x, int y) { return surface_.data[(y * kW + x) * 4] != 0; }
  // Columns [x0, x1) and all rows: any pixel lit?
  bool ink_in(int x0, int x1, int y0 = 0, int y1 = kH) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        if (lit(x, y)) return true;
    return false;
  }
  // The glyph's cell drawn at (x, top) equals its bitmap.
  bool cell_is(int glyph, int x, int top) {
    const UnpackedFont* f = gr_font();
    int w = glyph < 95 ? 18 : 29;
    for (int r = 0; r < 35; ++r)
      for (int c = 0; c < w; ++c)
        if (lit(x + c, top + r) != (f->bitmaps[glyph][r * w + c] != 0)) return false;
    return true;
  }
  std::vector<uint8_t> memory_;
  DrawSurface surface_{};
};

TEST_F(Text, CellsSitAboveYAndAdvanceByTheirClass) {
  gr_text(10, 100, "A\xE6\xB5\x8B" "A");  // A 测 A
  EXPECT_TRUE(cell_is(33, 10, 65));
  EXPECT_TRUE(cell_is(1030, 28, 65));
  EXPECT_TRUE(cell_is(33, 57, 65));
  EXPECT_FALSE(ink_in(0, kW, 0, 65));
  EXPECT_FALSE(ink_in(0, kW, 100, kH));
  EXPECT_FALSE(ink_in(75, kW));
  // Byte 3 is never touched.
  for (int i = 0; i < kW * kH; ++i) ASSERT_EQ(surface_.data[i * 4 + 3], 0);
}

TEST_F(Text, SpacesMissingGlyphsAndControlCharacters) {
  // Ideographic space advances 29; U+00C4 and U+20AC are outside the font:
  // blank, 18 each.
  gr_text(0, 50, "\xE3\x80\x80" "A");
  EXPECT_TRUE(cell_is(33, 29, 15));
  gr_color(0, 0, 0, 255);
  gr_clear();
  gr_color(255, 255, 255, 255);
  gr_text(0, 50, "\xC3\x84\xE2\x82\xAC" "A");
  EXPECT_FALSE(ink_in(0, 36));
  EXPECT_TRUE(cell_is(33, 36, 15));

  gr_color(0, 0, 0, 255);
  gr_clear();
  gr_color(255, 255, 255, 255);
  gr_text(0, 50, "AB\nC\tD");
  EXPECT_TRUE(cell_is(33, 0, 15));
  EXPECT_TRUE(cell_is(34, 18, 15));
  EXPECT_TRUE(cell_is(35, 36, 15));
  EXPECT_TRUE(cell_is(36, 54, 15));
  EXPECT_FALSE(ink_in(72, kW));
}

TEST_F(Text, MalformedUtf8StopsTheString) {
  gr_text(0, 50, "A\xE6\xB5");  // ends inside a three-byte sequence
  EXPECT_TRUE(cell_is(33, 0, 15));
  EXPECT_FALSE(ink_in(18, kW));
  gr_text(0, 100, "A\x80" "B");  // stray continuation byte
  EXPECT_TRUE(cell_is(33, 0, 65));
  EXPECT_FALSE(ink_in(18, kW, 60, kH));
}

TEST_F(Text, AlphaScalesCoverage) {
  gr_color(255, 255, 255, 0);
  gr_text(0, 50, "AB");
  EXPECT_FALSE(ink_in(0, kW));
  gr_color(200, 100, 255, 128);
  gr_text(0, 50, "A");
  const UnpackedFont* f = gr_font();
  int r = 0, c = 0;
  while (f->bitmaps[33][r * 18 + c] == 0) {
    if (++c == 18) c = 0, ++r;
  }
  const uint8_t* p = surface_.data + ((15 + r) * kW + c) * 4;
  unsigned k = 128 * 255 / 255;
  EXPECT_EQ(p[0], 200 * k / 255);
  EXPECT_EQ(p[1], 100 * k / 255);
}

TEST_F(Text, CellsOffTheSurfaceAreNotDrawn) {
  // Cells that reach past any edge are left out; their room is kept.
  gr_text(kW - 30, 50, "AB");   // A fits (x 170..187), B does not
  EXPECT_TRUE(cell_is(33, kW - 30, 15));
  EXPECT_FALSE(ink_in(kW - 12, kW));
  gr_text(-10, 50, "AB");       // A starts left of the surface
  EXPECT_FALSE(ink_in(0, 8, 15, 50));
  EXPECT_TRUE(cell_is(34, 8, 15));
  gr_text(0, 20, "A");          // above the top
  gr_text(0, kH + 30, "A");     // below the bottom
  gr_text(0, 100000, "\xE6\xB5\x8B");
  gr_text(-100000, 50, "\xE6\xB5\x8B");
  EXPECT_FALSE(ink_in(0, 8, 0, 15));
  EXPECT_FALSE(ink_in(0, kW, 50, kH));
}

TEST(FontSize, HeaderValues) {
  ASSERT_EQ(gr_font_init(), 0);
  int a = 0, b = 0, c = 0, d = 0;
  gr_font_size(&a, &b, &c, &d);
  EXPECT_EQ(a, 29);
  EXPECT_EQ(b, 35);
  EXPECT_EQ(c, 18);
  EXPECT_EQ(d, 35);
}

}  // namespace
