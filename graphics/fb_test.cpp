// The framebuffer backend and gr_init on the virtual phone's framebuffer
// model, served at /dev/graphics/fb0 by a bench of device models:
// buffering by memory size, the pan sequence, direct draw, and the refusal
// of displays the primitives cannot draw. What the backend did is read back
// through the model: the buffer shown and the blanking in its state keys,
// the shown pixels on its screen.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "graphics/graphics.h"
#include "platform/testing/test_log.h"
#include "vphone/testbed/testbed.h"

namespace {

constexpr unsigned kW = 16, kH = 10, kLine = kW * 4 + 16, kFrame = kH * kLine;

// A phone whose only display is a framebuffer of that geometry.
std::string framebuffer(unsigned line_length, unsigned bits_per_pixel, unsigned memory, int ypanstep = 1) {
  return "[display]\nkind = \"fb\"\n[display.fb]\nxres = " + std::to_string(kW) + "\nyres = " +
         std::to_string(kH) + "\nline_length = " + std::to_string(line_length) +
         "\nbits_per_pixel = " + std::to_string(bits_per_pixel) + "\nmemory = " + std::to_string(memory) +
         "\nypanstep = " + std::to_string(ypanstep) + "\n";
}

class Framebuffer : public ::testing::Test {
 protected:
  void SetUp() override {
    gr_direct_draw = 0;
    log_capture::clear();
  }
  void TearDown() override {
    fb_backend_exit(fb_backend());
    gr_direct_draw = 0;
  }
  // A new bench (the one before is gone first: one bench at a time).
  void bench(const std::string& profile) {
    bench_.reset();
    bench_ = std::make_unique<vphone::Testbed>(profile);
    ASSERT_TRUE(bench_->ok()) << bench_->error();
    mark_buffer_ = bench_->state().history("display.buffer").size();
    mark_blank_ = bench_->state().history("display.blank").size();
  }
  // The buffers shown (framebuffer y offsets in frames) and the blank
  // states set since the bench started.
  std::vector<std::string> shown() const { return since("display.buffer", mark_buffer_); }
  std::vector<std::string> blanks() const { return since("display.blank", mark_blank_); }
  std::vector<std::string> since(const std::string& key, size_t mark) const {
    std::vector<std::string> h = bench_->state().history(key);
    return std::vector<std::string>(h.begin() + static_cast<long>(std::min(mark, h.size())), h.end());
  }
  std::unique_ptr<vphone::Testbed> bench_;
  size_t mark_buffer_ = 0, mark_blank_ = 0;
};

TEST_F(Framebuffer, ExactlyTwoFramesIsDoubleBuffered) {
  bench(framebuffer(kLine, 32, 2 * kFrame));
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
  ASSERT_EQ(shown(), (std::vector<std::string>{"0"}));
  EXPECT_EQ(blanks(), (std::vector<std::string>{"1", "0"}));
  uint8_t* buffer1 = s->data;
  uint8_t* buffer0 = buffer1 - kFrame;

  // Three flips show buffers 1, 0, 1 and hand out 0, 1, 0; what was drawn
  // into buffer 1 is on the screen once it is shown.
  std::memset(buffer1, 0x3C, kFrame);
  DrawSurface* a = fb_backend_flip(fb_backend());
  EXPECT_EQ(bench_->screen()->capture().pixel(kW - 1, kH - 1)[0], 0x3C);
  DrawSurface* b = fb_backend_flip(fb_backend());
  DrawSurface* c = fb_backend_flip(fb_backend());
  EXPECT_EQ(shown(), (std::vector<std::string>{"0", "1", "0", "1"}));
  EXPECT_EQ(a->data, buffer0);
  EXPECT_EQ(b->data, buffer1);
  EXPECT_EQ(c->data, buffer0);

  // Direct draw: the buffer being drawn is shown and handed back.
  gr_direct_draw = 1;
  DrawSurface* d = fb_backend_flip(fb_backend());
  DrawSurface* e = fb_backend_flip(fb_backend());
  EXPECT_EQ(d->data, buffer0);
  EXPECT_EQ(e->data, buffer0);
  EXPECT_EQ(shown().back(), "0");
  gr_direct_draw = 0;
  EXPECT_EQ(fb_backend_flip(fb_backend())->data, buffer1);
}

TEST_F(Framebuffer, OneByteLessIsSingleBufferedWithACopyPerFlip) {
  bench(framebuffer(kLine, 32, 2 * kFrame - 1));
  DrawSurface* s = fb_backend_init(fb_backend());
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(shown().empty()) << "no panning in single-buffer mode";
  std::memset(s->data, 0xAB, kFrame);
  EXPECT_EQ(fb_backend_flip(fb_backend()), s);
  EXPECT_EQ(fb_backend_flip(fb_backend()), s);
  // What was drawn reached the device memory the panel shows (buffer 0).
  vphone::ScreenImage image = bench_->screen()->capture();
  ASSERT_EQ(image.width, static_cast<int>(kW));
  EXPECT_EQ(image.rgb, std::vector<uint8_t>(kW * kH * 3, 0xAB));
}

TEST_F(Framebuffer, FailuresAreReported) {
  bench("[display]\nkind = \"none\"\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(fb_backend_init(fb_backend()), nullptr);  // no device node
  EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot open fb0"), std::string::npos);

  // A frame larger than the device memory would be drawn past the mapping.
  bench(framebuffer(kLine, 32, kFrame - 1));
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(fb_backend_init(fb_backend()), nullptr);
  testing::internal::GetCapturedStdout();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("framebuffer memory too small"), std::string::npos);

  // A driver that refuses the pan: reported, and flipping goes on.
  bench(framebuffer(kLine, 32, 2 * kFrame, 0));
  testing::internal::CaptureStdout();
  ASSERT_NE(fb_backend_init(fb_backend()), nullptr);
  testing::internal::GetCapturedStdout();
  testing::internal::CaptureStderr();
  EXPECT_NE(fb_backend_flip(fb_backend()), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "active fb swap failed\n");
}

TEST_F(Framebuffer, GrInitFallsBackToTheFramebufferAndFlipsWithACopy) {
  // The bench has no ADF device nodes: ADF logs 0 devices.
  bench(framebuffer(kLine, 32, 2 * kFrame));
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
  const vphone::ScreenImage shown = bench_->screen()->capture();
  const uint8_t* red = shown.pixel(3, 3);
  EXPECT_EQ((std::vector<uint8_t>{red[0], red[1], red[2]}), (std::vector<uint8_t>{255, 0, 0}));
}

TEST_F(Framebuffer, GrInitRefusesA16BitDisplayWithALogLine) {
  bench(framebuffer(kW * 2, 16, 2 * kH * kW * 2));
  DrawSurface* s = fb_backend_init(fb_backend());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->bytes_per_pixel, 2) << "the backend reports the depth as it comes";
  fb_backend_exit(fb_backend());

  log_capture::clear();
  EXPECT_EQ(gr_init(), -1);
  EXPECT_TRUE(log_capture::contains("display refused: 16 bits per pixel")) << log_capture::dump();
}

}  // namespace
