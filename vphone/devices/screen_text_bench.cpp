// Reading one full 720x1280 screen as text, as a wait step reads each
// presented frame: a menu screen (title bar, fourteen rows, a highlighted
// row, the button labels) drawn with the program's own gr_text. Goal:
// at most 5 ms a screen.
//
//   BM_ReadMenuScreen            a new screen each read (the highlight
//                                moves between two rows), as frames come
//   BM_ReadMenuScreenAgain       the same screen again: nothing new was
//                                presented, the reader's memory answers
//   BM_ReadMenuScreenReference   the reader as it read before its glyph
//                                index, on the same screens
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "graphics/graphics.h"
#include "screen_text.h"
#include "screen_text_reference.h"

namespace {

constexpr int kW = 720, kH = 1280;

vphone::ScreenImage menu_screen(int highlighted) {
  std::vector<uint8_t> pixels(static_cast<size_t>(kW) * kH * 4, 0);
  DrawSurface surface{kW, kH, kW * 4, 4, pixels.data()};
  gr_draw = &surface;
  gr_x_offset = gr_y_offset = 0;
  gr_color(33, 16, 28, 255);
  gr_fill(0, 0, kW, kH);
  gr_color(62, 30, 51, 255);
  gr_fill(0, 0, kW, 70);
  gr_color(235, 214, 228, 255);
  gr_text(18, 52, "手机测试项");
  const char* rows[] = {"- 屏幕", "- 触摸屏", "- 多点触摸", "- 震动和背光", "- LED指示灯", "- 按键", "- 前置摄像头",
                        "- 后置摄像头", "- 回环主路测试", "- 听筒", "- 充电", "- 存储卡", "- EMMC", "- SIM卡"};
  for (int i = 0; i < 14; ++i) {
    if (i == highlighted) {
      gr_color(201, 143, 182, 255);
      gr_fill(0, 70 + 70 * i, kW, 140 + 70 * i);
      gr_color(17, 9, 14, 255);
    } else {
      gr_color(255, 255, 255, 255);
    }
    gr_text(0, 122 + 70 * i, rows[i]);
  }
  gr_color(255, 255, 255, 255);
  gr_text(317, 1217, "下一页");
  gr_text(611, 1217, "返回");
  gr_draw = nullptr;
  vphone::ScreenImage image;
  image.width = kW;
  image.height = kH;
  image.rgb.resize(static_cast<size_t>(kW) * kH * 3);
  for (int i = 0; i < kW * kH; ++i) std::memcpy(&image.rgb[static_cast<size_t>(i) * 3], &pixels[static_cast<size_t>(i) * 4], 3);
  return image;
}

template <class Reader>
void read_screens(benchmark::State& state, const Reader& reader, bool again) {
  const vphone::ScreenImage images[2] = {menu_screen(2), menu_screen(again ? 2 : 3)};
  size_t runs = 0, i = 0;
  for (auto _ : state) {
    std::vector<vphone::TextRun> found = reader.read(images[i++ & 1]);
    runs = found.size();
    benchmark::DoNotOptimize(found.data());
  }
  state.counters["runs"] = static_cast<double>(runs);
  state.SetLabel("goal: <= 5 ms a screen");
}

void BM_ReadMenuScreen(benchmark::State& state) {
  if (gr_font_init() != 0) return state.SkipWithError("the font does not unpack");
  static const vphone::ScreenReader reader(*gr_font());
  read_screens(state, reader, false);
}
BENCHMARK(BM_ReadMenuScreen)->Unit(benchmark::kMillisecond);

void BM_ReadMenuScreenAgain(benchmark::State& state) {
  if (gr_font_init() != 0) return state.SkipWithError("the font does not unpack");
  static const vphone::ScreenReader reader(*gr_font());
  read_screens(state, reader, true);
}
BENCHMARK(BM_ReadMenuScreenAgain)->Unit(benchmark::kMillisecond);

void BM_ReadMenuScreenReference(benchmark::State& state) {
  if (gr_font_init() != 0) return state.SkipWithError("the font does not unpack");
  static const vphone::ReferenceReader reader(*gr_font());
  read_screens(state, reader, false);
}
BENCHMARK(BM_ReadMenuScreenReference)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
