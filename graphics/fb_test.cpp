// The framebuffer backend and gr_init on a stand-in framebuffer device
// (fake_fb): buffering by memory size, the pan sequence, direct draw, and
// the refusal of displays the primitives cannot draw.
#include <gtest/gtest.h>

#include <cstring>

#include "graphics/backend_internal.h"
#include "graphics/fake_fb.h"
#include "platform/testing/test_log.h"

namespace {

constexpr unsigned kW = 16, kH = 10, kLine = kW * 4 + 16, kFrame = kH * kLine;

class Framebuffer : public ::testing::Test {
 protected:
  void SetUp() override {
    gr_direct_draw = 0;
    log_capture::clear();
  }
  void TearDown() override {
    fb_backend_exit(fb_backend());
    fake_fb::remove();
    gr_direct_draw = 0;
  }
};

TEST_F(Framebuffer, ExactlyTwoFramesIsDoubleBuffered) {
  fake_fb::Device* dev = fake_fb::install(kW, kH, kLine, 32, 2 * kFrame);
  testing::internal::CaptureStdout();
  DrawSurface* s = fb_backend_init(fb_backend());
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_NE(s, nullptr);
  EXPECT_NE(out.find("fb0 reports (possibly inaccurate):\n  vi.bits_per_pixel = 32\n"), std::string::npos) << out;
  EXPECT_NE(out.find("framebuffer: "), std::string::npos);
  EXPECT_EQ(s->width, static_cast<int>(kW));
  EXPECT_EQ(s->height, static_cast<int>(kH));
  EXPECT_EQ(s->stride, static_cast<int>(kLine));
  EXPECT_EQ(s->bytes_per_pixel, 4);
  // Buffer 0 shown (cleared), buffer 1 handed out; blanked and unblanked.
  ASSERT_EQ(dev->pans, (std::vector<unsigned>{0}));
  EXPECT_EQ(dev->blanks, (std::vector<int>{FB_BLANK_POWERDOWN, FB_BLANK_UNBLANK}));
  uint8_t* buffer1 = s->data;
  uint8_t* buffer0 = buffer1 - kFrame;

  // Three flips show buffers 1, 0, 1 and hand out 0, 1, 0.
  DrawSurface* a = fb_backend_flip(fb_backend());
  DrawSurface* b = fb_backend_flip(fb_backend());
  DrawSurface* c = fb_backend_flip(fb_backend());
  EXPECT_EQ(dev->pans, (std::vector<unsigned>{0, kH, 0, kH}));
  EXPECT_EQ(a->data, buffer0);
  EXPECT_EQ(b->data, buffer1);
  EXPECT_EQ(c->data, buffer0);

  // Direct draw: the buffer being drawn is shown and handed back.
  gr_direct_draw = 1;
  DrawSurface* d = fb_backend_flip(fb_backend());
  DrawSurface* e = fb_backend_flip(fb_backend());
  EXPECT_EQ(d->data, buffer0);
  EXPECT_EQ(e->data, buffer0);
  EXPECT_EQ(dev->pans.back(), 0u);
  gr_direct_draw = 0;
  EXPECT_EQ(fb_backend_flip(fb_backend())->data, buffer1);
}

TEST_F(Framebuffer, OneByteLessIsSingleBufferedWithACopyPerFlip) {
  fake_fb::Device* dev = fake_fb::install(kW, kH, kLine, 32, 2 * kFrame - 1);
  DrawSurface* s = fb_backend_init(fb_backend());
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(dev->pans.empty()) << "no panning in single-buffer mode";
  std::memset(s->data, 0xAB, kFrame);
  EXPECT_EQ(fb_backend_flip(fb_backend()), s);
  EXPECT_EQ(fb_backend_flip(fb_backend()), s);
  // What was drawn reached the device memory (buffer 0).
  FILE* f = std::fopen(fake_fb::path().c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> mem(kFrame);
  ASSERT_EQ(std::fread(mem.data(), 1, kFrame, f), kFrame);
  std::fclose(f);
  EXPECT_EQ(mem, std::vector<uint8_t>(kFrame, 0xAB));
}

TEST_F(Framebuffer, FailuresAreReported) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(fb_backend_init(fb_backend()), nullptr);  // no device node
  EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot open fb0"), std::string::npos);

  // A frame larger than the device memory would be drawn past the mapping.
  fake_fb::install(kW, kH, kLine, 32, kFrame - 1);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(fb_backend_init(fb_backend()), nullptr);
  testing::internal::GetCapturedStdout();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("framebuffer memory too small"), std::string::npos);

  // A failing pan is reported and flipping goes on.
  fake_fb::Device* dev = fake_fb::install(kW, kH, kLine, 32, 2 * kFrame);
  ASSERT_NE(fb_backend_init(fb_backend()), nullptr);
  dev->fail_pan = true;
  testing::internal::CaptureStderr();
  EXPECT_NE(fb_backend_flip(fb_backend()), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "active fb swap failed\n");
}

TEST_F(Framebuffer, GrInitFallsBackToTheFramebufferAndFlipsWithACopy) {
  // The test machine has no ADF device nodes: ADF logs 0 devices.
  fake_fb::install(kW, kH, kLine, 32, 2 * kFrame);
  ASSERT_EQ(gr_init(), 0);
  EXPECT_TRUE(log_capture::contains("adf_init: adf_ui_init n_dev_ids = 0\n")) << log_capture::dump();
  EXPECT_EQ(gr_get_backend(), fb_backend());
  EXPECT_EQ(gr_fb_width(), static_cast<int>(kW));
  gr_color(0, 0, 0, 255);
  gr_clear();
  gr_color(255, 0, 0, 255);
  gr_fill(0, 0, 4, 4);
  DrawSurface* drawn = gr_draw;
  gr_flip();
  ASSERT_NE(gr_draw, drawn);
  EXPECT_EQ(std::memcmp(gr_draw->data, drawn->data, kFrame), 0) << "next frame starts as the shown one";
}

TEST_F(Framebuffer, GrInitRefusesA16BitDisplayWithALogLine) {
  fake_fb::install(kW, kH, kW * 2, 16, 2 * kH * kW * 2);
  DrawSurface* s = fb_backend_init(fb_backend());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->bytes_per_pixel, 2) << "the backend reports the depth as it comes";
  fb_backend_exit(fb_backend());

  log_capture::clear();
  EXPECT_EQ(gr_init(), -1);
  EXPECT_TRUE(log_capture::contains("display refused: 16 bits per pixel")) << log_capture::dump();
}

}  // namespace
