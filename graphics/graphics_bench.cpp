// Speed of the graphics layer on a 720 x 1280 screen: the font unpack at
// start-up, a line of Chinese text, a full-screen fill, and a frame flip
// on the framebuffer backend beside a plain copy of one frame (the flip's
// floor: it pans and copies the frame into the next buffer). The flip runs
// on the virtual phone's framebuffer model, so a pan includes its trip over
// the device bridge.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "graphics/graphics.h"
#include "vphone/testbed/testbed.h"

namespace {

constexpr int kW = 720, kH = 1280, kStride = kW * 4;

void BM_FontUnpack(benchmark::State& state) {
  for (auto _ : state) {
    UnpackedFont f;
    if (font_unpack(gr_font_table, gr_font_table_size, &f) != 0) state.SkipWithError("unpack failed");
    benchmark::DoNotOptimize(f.pixels);
    font_release(&f);
  }
}
BENCHMARK(BM_FontUnpack)->Unit(benchmark::kMillisecond);

struct Screen {
  std::vector<uint8_t> pixels = std::vector<uint8_t>(static_cast<size_t>(kStride) * kH);
  DrawSurface surface{kW, kH, kStride, 4, pixels.data()};
  Screen() { gr_draw = &surface; }
  ~Screen() { gr_draw = nullptr; }
};

void BM_TextChineseLine20(benchmark::State& state) {
  gr_font_init();
  Screen screen;
  // 20 characters, as a test screen's instruction line.
  const char* line = "请按音量上键确认测试结果成功按音量下键失败";
  gr_color(255, 255, 255, 255);
  for (auto _ : state) {
    gr_text(0, 100, line);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_TextChineseLine20)->Unit(benchmark::kMicrosecond);

void BM_FillFullScreen(benchmark::State& state) {
  Screen screen;
  gr_color(10, 20, 30, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    gr_fill(0, 0, kW, kH);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kStride} * kH);
}
BENCHMARK(BM_FillFullScreen)->Arg(255)->Arg(128)->Unit(benchmark::kMicrosecond);

// memory: 2 = exactly two frames (double-buffered, pan + copy per flip),
// 1 = one frame (single-buffered, one copy to the screen per flip).
void BM_FlipFramebuffer(benchmark::State& state) {
  const unsigned frames = static_cast<unsigned>(state.range(0));
  vphone::Testbed bench("[display]\nkind = \"fb\"\n[display.fb]\nmemory = " +
                        std::to_string(frames * kStride * kH) + "\n");
  if (!bench.ok()) {
    state.SkipWithError(bench.error().c_str());
    return;
  }
  DrawSurface* s = fb_backend_init(fb_backend());
  if (s == nullptr) {
    state.SkipWithError("no framebuffer");
    return;
  }
  gr_draw = s;
  gr_backend = fb_backend();
  gr_direct_draw = 0;
  for (auto _ : state) gr_flip();
  state.SetBytesProcessed(state.iterations() * int64_t{kStride} * kH);
  fb_backend_exit(fb_backend());
  gr_draw = nullptr;
  gr_backend = nullptr;
}
BENCHMARK(BM_FlipFramebuffer)->Arg(2)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_MemcpyFrame(benchmark::State& state) {
  std::vector<uint8_t> a(static_cast<size_t>(kStride) * kH, 1), b(a.size());
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kStride} * kH);
}
BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
