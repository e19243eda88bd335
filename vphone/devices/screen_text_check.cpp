// Holds the screen reader to its reference over a gallery of screens:
// every PNG in the directories given (the screens a run of scenarios read,
// kept by VPHONE_READ_FRAMES, or `vphone tour` shots) is read by both,
// and any screen they read differently is named with its first
// difference. Prints each reader's time per screen.
//
//   screen_text_check DIR...    exit 0 when every screen reads the same
#include <dirent.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/graphics.h"
#include "screen_text.h"
#include "screen_text_reference.h"

namespace {

using Clock = std::chrono::steady_clock;

bool load_png(const std::string& path, vphone::ScreenImage* image) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
  png.format = PNG_FORMAT_RGB;
  image->width = static_cast<int>(png.width);
  image->height = static_cast<int>(png.height);
  image->rgb.assign(PNG_IMAGE_SIZE(png), 0);
  if (!png_image_finish_read(&png, nullptr, image->rgb.data(), 0, nullptr)) {
    png_image_free(&png);
    return false;
  }
  return image->width > 0 && image->height > 0;
}

std::vector<std::string> pngs(const std::string& dir) {
  std::vector<std::string> files;
  DIR* d = opendir(dir.c_str());
  if (!d) return files;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) files.push_back(dir + "/" + name);
  }
  closedir(d);
  std::sort(files.begin(), files.end());
  return files;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: screen_text_check DIR...\n");
    return 2;
  }
  if (gr_font_init() != 0) {
    std::fprintf(stderr, "screen_text_check: the font does not unpack\n");
    return 2;
  }
  const vphone::ReferenceReader reference(*gr_font());
  int screens = 0, differ = 0, unreadable = 0;
  size_t runs = 0;
  Clock::duration old_time{}, new_time{};
  for (int a = 1; a < argc; ++a) {
    for (const std::string& path : pngs(argv[a])) {
      vphone::ScreenImage image;
      if (!load_png(path, &image)) {
        std::fprintf(stderr, "%s: not a PNG this check reads\n", path.c_str());
        ++unreadable;
        continue;
      }
      // A fresh reader per screen: its memory of the last image would
      // otherwise answer a screen seen twice without reading it.
      const vphone::ScreenReader reader(*gr_font());
      const auto t0 = Clock::now();
      const std::vector<vphone::TextRun> want = reference.read(image);
      const auto t1 = Clock::now();
      const std::vector<vphone::TextRun> got = reader.read(image);
      const auto t2 = Clock::now();
      old_time += t1 - t0;
      new_time += t2 - t1;
      ++screens;
      runs += want.size();
      const std::string difference = vphone::reading_difference(want, got);
      if (!difference.empty()) {
        std::printf("%s: %s\n", path.c_str(), difference.c_str());
        ++differ;
      }
    }
  }
  std::printf("%d screens (%zu text runs): %d read differently, %d unreadable\n", screens, runs, differ,
              unreadable);
  if (screens > 0)
    std::printf("time per screen: reference %.2f ms, reader %.2f ms\n", ms(old_time) / screens,
                ms(new_time) / screens);
  return differ == 0 && unreadable == 0 && screens > 0 ? 0 : 1;
}
