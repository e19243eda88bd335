// The viewer's cost per frame: from a buffer presented to the screen to
// the PNG ready to send, at the default phone's 720x1280, for a menu-like
// picture (flat bars and text) and for a worst case (noise, as a camera
// preview or a colour gradient test would be).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "png_encoder.h"
#include "screen.h"

namespace {

constexpr int kWidth = 720;
constexpr int kHeight = 1280;

std::shared_ptr<vphone::SharedMemory> menu_picture() {
  std::string error;
  auto memory = vphone::SharedMemory::create("bench", kWidth * kHeight * 4, &error);
  uint8_t* p = memory->data();
  std::mt19937 random(1);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* px = p + (static_cast<size_t>(y) * kWidth + x) * 4;
      bool bar = y < 80 || (y / 60) % 2 == 0;
      bool ink = (y % 60) > 16 && (y % 60) < 44 && x > 20 && x < 500 && (random() % 3 == 0);
      px[0] = ink ? 235 : bar ? 62 : 33;
      px[1] = ink ? 214 : bar ? 30 : 16;
      px[2] = ink ? 228 : bar ? 51 : 28;
      px[3] = 255;
    }
  }
  return memory;
}

std::shared_ptr<vphone::SharedMemory> noise_picture() {
  std::string error;
  auto memory = vphone::SharedMemory::create("bench", kWidth * kHeight * 4, &error);
  std::mt19937 random(2);
  uint32_t* p = reinterpret_cast<uint32_t*>(memory->data());
  for (int i = 0; i < kWidth * kHeight; ++i) p[i] = random();
  return memory;
}

void present_and_encode(benchmark::State& state, std::shared_ptr<vphone::SharedMemory> memory) {
  vphone::Screen screen(nullptr);
  size_t bytes = 0;
  for (auto _ : state) {
    screen.show(memory, 0, kWidth, kHeight, kWidth * 4, 4, "adf", 0);
    vphone::ScreenImage image = screen.capture();
    std::string png, error;
    if (!vphone::encode_png(image, &png, &error)) state.SkipWithError(error.c_str());
    bytes = png.size();
    benchmark::DoNotOptimize(png.data());
  }
  state.counters["png_bytes"] = static_cast<double>(bytes);
}

void BM_FrameToPng_Menu(benchmark::State& state) { present_and_encode(state, menu_picture()); }
void BM_FrameToPng_Noise(benchmark::State& state) { present_and_encode(state, noise_picture()); }

BENCHMARK(BM_FrameToPng_Menu)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameToPng_Noise)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
