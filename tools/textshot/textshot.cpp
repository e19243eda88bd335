// textshot: draws lines of text with the built-in font onto a 720-pixel-
// wide black screen and saves it as a PNG, to look at the font's shapes
// the way the operator sees them.
//
// usage: textshot OUT.png [LINE...]   (default lines: a sample of the
// program's kind of texts, Chinese and ASCII mixed)
#include <png.h>

#include <cstdio>
#include <vector>

#include "graphics/graphics.h"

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

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: textshot OUT.png [LINE...]\n");
    return 2;
  }
  if (gr_font_init() != 0) return 1;
  std::vector<const char*> lines;
  for (int i = 2; i < argc; ++i) lines.push_back(argv[i]);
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

  FILE* f = std::fopen(argv[1], "wb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    std::fprintf(stderr, "textshot: cannot write %s\n", argv[1]);
    return 1;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      for (int k = 0; k < 3; ++k) rgb[x * 3 + k] = pixels[(static_cast<size_t>(y) * width + x) * 4 + k];
    png_write_row(png, rgb.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
  return 0;
}
