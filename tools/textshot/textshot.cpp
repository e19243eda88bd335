// textshot: draws lines of text with the built-in font onto a 720-pixel-
// wide black screen and saves it as a PNG, to look at the font's shapes
// the way the operator sees them.
//
// usage: textshot OUT.png [LINE...]   (default lines: a sample of the
// program's kind of texts, Chinese and ASCII mixed)
#include <getopt.h>

#include <cstdio>
#include <string>
#include <vector>

#include "graphics/graphics.h"
#include "png_writer.h"

static const char* const kDefaultLines[] = {
    "PCBA测试 整机测试 测试结果",
    "- 整机单项测试   - 充电",
    "请按音量上键确认，按音量下键失败",
    "电压: 4123mV  电流: 512mA",
    "IMEI1: 861234567890123",
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
    "abcdefghijklmnopqrstuvwxyz",
    "0123456789 !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~",
    "gjpqy Ég°×é  ＡＢＣ１２３ “引号” 《书名》",
    "成功 失败 未测 不支持 蓝牙 无线网络 卫星定位",
};

static const char kUsage[] =
    "usage: textshot OUT.png [LINE...]\n"
    "  draws the lines (or a sample) with the built-in font and writes OUT.png\n"
    "  -h, --help   this text\n";

static int usage_error(const std::string& message) {
  std::fprintf(stderr, "textshot: %s\n%s", message.c_str(), kUsage);
  return 2;
}

int main(int argc, char** argv) {
  static const option kOptions[] = {
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, "+h", kOptions, nullptr)) != -1) {
    if (c == 'h') {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (optopt != 0) return usage_error(std::string("unknown option -") + static_cast<char>(optopt));
    return usage_error(std::string("unknown option ") + argv[optind - 1]);
  }
  if (optind >= argc) return usage_error("no output file");
  const char* out_path = argv[optind];
  if (gr_font_init() != 0) return 1;
  std::vector<const char*> lines;
  for (int i = optind + 1; i < argc; ++i) lines.push_back(argv[i]);
  if (lines.empty())
    for (const char* l : kDefaultLines) lines.push_back(l);

  const int width = 720, row = 40;
  const int height = row * static_cast<int>(lines.size()) + 20;
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4, 0);
  DrawSurface s{width, height, width * 4, 4, pixels.data()};
  gr_draw = &s;
  gr_color(0, 0, 0, 255);
  gr_clear();
  for (size_t i = 0; i < lines.size(); ++i) {
    // Alternate colours as the screens do: white text, green and red verdicts.
    static const GrColor kColors[] = {{255, 255, 255, 255}, {0, 255, 0, 255}, {255, 255, 0, 255}};
    const GrColor c = kColors[i % 3];
    gr_color(c.r, c.g, c.b, 255);
    gr_text(4, row * static_cast<int>(i + 1) + 5, lines[i]);
  }

  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (size_t p = 0; p < static_cast<size_t>(width) * height; ++p)
    for (int k = 0; k < 3; ++k) rgb[p * 3 + k] = pixels[p * 4 + k];
  std::string error;
  if (!vphone::write_png(out_path, width, height, rgb.data(), vphone::PngEffort::kSmall, &error)) {
    std::fprintf(stderr, "textshot: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
