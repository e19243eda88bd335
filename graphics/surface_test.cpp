// The primitives on a small in-memory surface whose rows carry padding
// past the last pixel, framed by guard bytes that nothing may touch.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "graphics/graphics.h"

namespace {

// A row holds 32 bytes of pixels and 8 of padding, so the stride is 40. A guard of 64 bytes is
// longer than a row: a pixel written one row above the surface (from 40 bytes before it) or one
// row below still lands in a guard and is noticed.
constexpr int kW = 8, kH = 6, kStride = kW * 4 + 8, kGuard = 64;
constexpr uint8_t kFillByte = 0x55;

// The draw state is process-wide, so SetUp puts back what an earlier test may have changed. It
// leaves gr_backend alone; a test that sets it must clear it again.
class Surface : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_.assign(kGuard + kH * kStride + kGuard, kFillByte);
    // The surface points into memory_, which must not be resized until the next SetUp. The buffer
    // is 64 + 240 + 64 = 368 bytes and row 0 starts at byte 64.
    surface_ = {kW, kH, kStride, 4, memory_.data() + kGuard};
    gr_draw = &surface_;
    gr_x_offset = gr_y_offset = 0;
    gr_direct_draw = 0;
    gr_color(255, 255, 255, 255);
  }
  void TearDown() override {
    // Runs after each test body, so a stray write fails the test that made it even if its own
    // checks passed.
    for (int i = 0; i < kGuard; ++i) {
      EXPECT_EQ(memory_[i], kFillByte) << "guard before the surface written at " << i;
      EXPECT_EQ(memory_[memory_.size() - 1 - i], kFillByte) << "guard after the surface written";
    }
    // surface_ dies with the fixture, and gr_draw would dangle.
    gr_draw = nullptr;
  }
  uint8_t* px(int x, int y) { return surface_.data + y * kStride + x * 4; }
  // Count of pixels whose bytes 0-2 are (r, g, b).
  int count(uint8_t r, uint8_t g, uint8_t b) {
    int n = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        if (px(x, y)[0] == r && px(x, y)[1] == g && px(x, y)[2] == b) ++n;
    return n;
  }
  // Black is a grey, so gr_clear also zeroes byte 3 and the padding. The current colour stays
  // black afterwards; set the test's colour after this call.
  void black() {
    gr_color(0, 0, 0, 255);
    gr_clear();
  }
  std::vector<uint8_t> memory_;
  DrawSurface surface_{};
};

TEST_F(Surface, FillBoundsDrawWholeRectanglesOrNothing) {
  struct Case {
    int x1, y1, x2, y2, expected;
  } cases[] = {
      {0, 0, kW, kH, kW * kH},       // x2 = width, y2 = height: last column and row included
      {0, 0, kW + 1, kH, 0},         // reaches past the right edge: dropped, not clipped
      {0, 0, kW, kH + 1, 0},
      {-1, 0, 2, 2, 0},
      {2, 2, 2, 5, 0},               // x1 = x2
      {3, 1, 5, 4, 2 * 3},
      {kW - 1, kH - 1, kW, kH, 1},
      {5, 1, 3, 4, 0},               // x1 > x2
  };
  // The two cases with x1 >= x2 pass gr_fill's bounds check; they draw nothing because the row
  // width comes out as 0 or -2.
  for (const Case& c : cases) {
    black();
    gr_color(10, 200, 30, 255);
    gr_fill(c.x1, c.y1, c.x2, c.y2);
    EXPECT_EQ(count(10, 200, 30), c.expected) << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
  }
}

TEST_F(Surface, OpaqueFillSetsTheColourBytesAndKeepsByte3AtEveryColumnAndWidth) {
  // Widths 1 to 8 cover the four-pixel store with each possible remainder: 7 pixels are one store
  // of four and three single ones.
  for (int x1 = 0; x1 < kW; ++x1) {
    for (int x2 = x1 + 1; x2 <= kW; ++x2) {
      // Each pixel gets its own value, at most 16 * 5 + 7 = 87, in its four bytes, so a pixel that
      // was moved or a byte 3 that was changed shows up.
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) std::memset(px(x, y), 16 * y + x, 4);
      gr_color(1, 2, 3, 255);
      gr_fill(x1, 1, x2, 3);
      for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
          const uint8_t was = static_cast<uint8_t>(16 * y + x);
          const bool inside = y >= 1 && y < 3 && x >= x1 && x < x2;
          const uint8_t expected[4] = {inside ? uint8_t{1} : was, inside ? uint8_t{2} : was,
                                       inside ? uint8_t{3} : was, was};
          EXPECT_EQ(std::memcmp(px(x, y), expected, 4), 0) << x1 << ".." << x2 << " at " << x << "," << y;
        }
        // Padding past the last pixel is never written.
        for (int i = kW * 4; i < kStride; ++i) EXPECT_EQ(surface_.data[y * kStride + i], kFillByte);
      }
    }
  }
}

TEST_F(Surface, FillAlpha) {
  black();
  gr_color(200, 100, 50, 0);
  gr_fill(0, 0, kW, kH);
  EXPECT_EQ(count(0, 0, 0), kW * kH);

  gr_color(200, 100, 50, 128);
  gr_fill(0, 0, kW, kH);
  // Over black the old colour adds nothing: 25600 / 255, 12800 / 255 and 6400 / 255 truncate to
  // 100, 50 and 25.
  EXPECT_EQ(count(128 * 200 / 255, 128 * 100 / 255, 128 * 50 / 255), kW * kH);

  gr_color(1, 2, 3, 255);
  gr_fill(0, 0, 1, 1);
  EXPECT_EQ(px(0, 0)[0], 1);
  EXPECT_EQ(px(0, 0)[1], 2);
  EXPECT_EQ(px(0, 0)[2], 3);
  EXPECT_EQ(px(0, 0)[3], 0);  // byte 3 as gr_clear(black) left it
  // Blending over an existing colour: (c*w + d*(255-w)) / 255 truncated.
  gr_color(255, 255, 255, 100);
  gr_fill(0, 0, 1, 1);
  // 25655 / 255 truncates to 100 here, and the blue byte below gives 25965 / 255 = 101.
  EXPECT_EQ(px(0, 0)[0], (255 * 100 + 1 * 155) / 255);
  EXPECT_EQ(px(0, 0)[2], (255 * 100 + 3 * 155) / 255);
}

TEST_F(Surface, ClearGreySetsEveryByteOtherColoursLeaveByte3AndPadding) {
  // Alpha 0 would make gr_fill draw nothing; gr_clear ignores it.
  gr_color(10, 10, 10, 0);
  gr_clear();
  for (int i = 0; i < kH * kStride; ++i) ASSERT_EQ(surface_.data[i], 10) << "byte " << i;

  std::memset(surface_.data, 0x77, kH * kStride);
  gr_color(10, 20, 30, 0);
  gr_clear();
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      EXPECT_EQ(px(x, y)[0], 10);
      EXPECT_EQ(px(x, y)[1], 20);
      EXPECT_EQ(px(x, y)[2], 30);
      EXPECT_EQ(px(x, y)[3], 0x77);
    }
    for (int b = kW * 4; b < kStride; ++b) EXPECT_EQ(surface_.data[y * kStride + b], 0x77);
  }
}

TEST_F(Surface, PointsOffTheSurfaceAreIgnored) {
  black();
  gr_color(9, 8, 7, 255);
  const int off[][2] = {{-1, 0}, {0, -1}, {kW, 0}, {0, kH}, {kW + 100, kH + 100}, {-1000, 3}};
  for (const auto& p : off) gr_draw_point(p[0], p[1]);
  EXPECT_EQ(count(9, 8, 7), 0);
  gr_draw_point(kW - 1, kH - 1);
  gr_draw_point(0, 0);
  EXPECT_EQ(count(9, 8, 7), 2);
  gr_color(255, 255, 255, 128);
  gr_draw_point(3, 3);
  // Over black, 255 * 128 / 255 is exactly 128.
  EXPECT_EQ(px(3, 3)[0], 128);
}

TEST_F(Surface, Blit) {
  black();
  std::vector<uint8_t> src_pixels(4 * 4 * 4);
  // The bytes run from 1 to 64 with no zero among them, so a copied pixel can't be counted as
  // black.
  for (size_t i = 0; i < src_pixels.size(); ++i) src_pixels[i] = static_cast<uint8_t>(i + 1);
  DrawSurface src{4, 4, 16, 4, src_pixels.data()};

  testing::internal::CaptureStdout();
  gr_blit(nullptr, 0, 0, 2, 2, 0, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(count(0, 0, 0), kW * kH);

  DrawSurface wrong{4, 4, 8, 2, src_pixels.data()};
  testing::internal::CaptureStdout();
  gr_blit(&wrong, 0, 0, 2, 2, 0, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "gr_blit: source has wrong format\n");
  EXPECT_EQ(count(0, 0, 0), kW * kH);

  // The target starts at (6, 3) and ends at 6 + 2 = 8 and 3 + 3 = 6, the surface's own limits.
  // Source row r starts at byte (1 + r) * 16 + 4, and the comparison includes byte 3, which a blit
  // copies too.
  gr_blit(&src, 1, 1, 2, 3, kW - 2, kH - 3);  // fits exactly at the corner
  for (int r = 0; r < 3; ++r)
    EXPECT_EQ(std::memcmp(px(kW - 2, kH - 3 + r), src_pixels.data() + (1 + r) * 16 + 4, 8), 0) << r;
  EXPECT_EQ(count(0, 0, 0), kW * kH - 6);

  black();
  gr_blit(&src, 0, 0, 2, 2, kW - 1, 0);  // one column past the edge
  gr_blit(&src, 0, 0, 0, 2, 0, 0);       // empty
  gr_blit(&src, 0, 0, 2, 2, -1, 0);
  EXPECT_EQ(count(0, 0, 0), kW * kH);
}

TEST_F(Surface, SizesAndOffsets) {
  EXPECT_EQ(gr_fb_width(), kW);
  EXPECT_EQ(gr_fb_height(), kH);
  EXPECT_EQ(gr_surface_width(nullptr), 0);
  EXPECT_EQ(gr_surface_height(&surface_), kH);
}

// A backend with two buffers that alternate, as the display backends do.
struct TwoBuffers {
  // Must stay the first member: two_flip casts the DisplayBackend pointer back to the whole
  // record.
  DisplayBackend base;
  DrawSurface* surfaces[2];
  // Index of the surface being drawn; it has to start at the one gr_draw points to.
  int current;
  int flips;
};
DrawSurface* two_flip(DisplayBackend* b) {
  auto* t = reinterpret_cast<TwoBuffers*>(b);
  ++t->flips;
  // In direct draw the same surface is returned, so gr_flip has nothing to copy.
  if (!gr_direct_draw) t->current = 1 - t->current;
  return t->surfaces[t->current];
}

TEST_F(Surface, FlipCopiesTheFrameUnlessDirectDraw) {
  std::vector<uint8_t> other(kH * kStride, 0);
  DrawSurface second{kW, kH, kStride, 4, other.data()};
  // gr_flip calls only the flip operation, so the other three can stay null.
  TwoBuffers backend{{nullptr, two_flip, nullptr, nullptr}, {&surface_, &second}, 0, 0};
  gr_backend = &backend.base;
  black();
  gr_color(1, 2, 3, 255);
  gr_fill(0, 0, 2, 2);

  gr_flip();
  EXPECT_EQ(gr_draw, &second);
  EXPECT_EQ(std::memcmp(other.data(), surface_.data, kH * kStride), 0) << "next frame starts as a copy";

  gr_set_direct_draw(1);
  DrawSurface* before = gr_draw;
  gr_color(4, 5, 6, 255);
  gr_fill(3, 3, 4, 4);
  gr_flip();
  gr_flip();
  EXPECT_EQ(gr_draw, before);
  EXPECT_EQ(gr_get_draw_surface(), before);
  EXPECT_EQ(other[3 * kStride + 3 * 4], 4) << "content stays as drawn";
  EXPECT_EQ(surface_.data[3 * kStride + 3 * 4], 0) << "no copy in direct draw";
  gr_set_direct_draw(0);
  // The first flip after direct draw switches buffers again and carries over the point drawn
  // meanwhile.
  gr_flip();
  EXPECT_EQ(gr_draw, &surface_);
  EXPECT_EQ(surface_.data[3 * kStride + 3 * 4], 4);
  EXPECT_EQ(backend.flips, 4);
  // The backend is a local of this test, and TearDown clears only gr_draw.
  gr_backend = nullptr;
}

TEST(SurfaceCheck, OnlyFourBytePixelsAreDrawable) {
  uint8_t pixels[64] = {};
  DrawSurface rgb565{4, 4, 8, 2, pixels};
  // Four pixels need 16 bytes a row; 12 is too short, while exactly 16 is accepted below.
  DrawSurface narrow{4, 4, 12, 4, pixels};
  DrawSurface good{4, 4, 16, 4, pixels};
  EXPECT_FALSE(gr_surface_usable(&rgb565));
  EXPECT_FALSE(gr_surface_usable(&narrow));
  EXPECT_FALSE(gr_surface_usable(nullptr));
  EXPECT_TRUE(gr_surface_usable(&good));
}

}  // namespace
