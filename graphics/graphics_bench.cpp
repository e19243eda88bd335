// Speed of the graphics layer on a 720 x 1280 screen: the font unpack at
// start-up beside a memset of as many bytes as its cells hold (the
// unpack's floor: it writes every cell byte once) and beside the first
// touch of a fresh block of that size (the kernel's share of it), a line
// of Chinese text, a full-screen fill, and a frame flip on the
// framebuffer backend beside a plain copy of one frame (the flip's floor:
// it pans and copies the frame into the next buffer). The flip runs on
// the virtual phone's framebuffer model, so a pan includes its trip over
// the device bridge. After the table the ratios are printed with their
// goals.
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <map>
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

// The bytes of the font's cells, as the unpack writes them.
size_t font_cell_bytes() {
  UnpackedFont f;
  if (font_unpack(gr_font_table, gr_font_table_size, &f) != 0) return 0;
  const size_t bytes = size_t{f.ascii_width} * f.ascii_height * kFontAsciiGlyphs +
                       size_t{f.cjk_width} * f.cjk_height * (f.glyph_count - kFontAsciiGlyphs);
  font_release(&f);
  return bytes;
}

void BM_MemsetFontBytes(benchmark::State& state) {
  std::vector<uint8_t> cells(font_cell_bytes(), 1);
  uint8_t value = 0;
  for (auto _ : state) {
    std::memset(cells.data(), value++, cells.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(cells.size()));
  state.counters["bytes"] = static_cast<double>(cells.size());
}
BENCHMARK(BM_MemsetFontBytes)->Unit(benchmark::kMillisecond);

// What a fresh block of those bytes costs before anything is stored in it:
// mapped as the unpack maps its cells, one byte written per 4 KiB page,
// unmapped. The kernel clears every page it hands out, so this is the part
// of the unpack that no decoding can save.
void BM_FreshBlockFontBytes(benchmark::State& state) {
  const size_t bytes = font_cell_bytes();
  for (auto _ : state) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
      state.SkipWithError("mmap failed");
      return;
    }
#ifdef MADV_HUGEPAGE
    madvise(p, bytes, MADV_HUGEPAGE);
#endif
    for (size_t at = 0; at < bytes; at += 4096) static_cast<volatile uint8_t*>(p)[at] = 1;
    munmap(p, bytes);
  }
}
BENCHMARK(BM_FreshBlockFontBytes)->Unit(benchmark::kMillisecond);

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

// The console table, then each ratio with its goal.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.iterations > 0) seconds_[run.benchmark_name()] = run.real_accumulated_time / run.iterations;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    ratio("font unpack / memset of the same bytes", "BM_FontUnpack", "BM_MemsetFontBytes", "<= 4");
    ratio("  of which a fresh block's first touch / memset", "BM_FreshBlockFontBytes", "BM_MemsetFontBytes",
          "none (the kernel's page clearing)");
    ratio("gr_flip (two buffers) / memcpy of one frame", "BM_FlipFramebuffer/2", "BM_MemcpyFrame", "<= 1.2");
    ratio("gr_flip (one buffer) / memcpy of one frame", "BM_FlipFramebuffer/1", "BM_MemcpyFrame", "<= 1.2");
  }

 private:
  void ratio(const char* what, const std::string& a, const std::string& b, const char* goal) {
    auto x = seconds_.find(a), y = seconds_.find(b);
    if (x == seconds_.end() || y == seconds_.end() || y->second <= 0) return;
    std::printf("%-48s %6.2f   goal: %s\n", what, x->second / y->second, goal);
  }
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
