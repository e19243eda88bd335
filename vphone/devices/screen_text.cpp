// The palette's names and the PNG shot (the reader is screen_reader.cpp).
#include "screen_text.h"

#include "png_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

namespace vphone {

namespace {

// Translates between RGB triples and text, and hands screen images to the PNG encoder. Parsing and
// naming scan the same constant table, so a name produced by one is accepted by the other. Both
// PNG functions pass one shared pixel check first.
struct Palette {
  const char* name;
  uint8_t r, g, b;
};
constexpr Palette kPalette[] = {
    {"white", 255, 255, 255},  {"black", 0, 0, 0},          {"red", 255, 0, 0},
    {"green", 0, 255, 0},      {"blue", 0, 0, 255},          {"yellow", 255, 255, 0},
    {"background", 33, 16, 28}, {"titlebar", 62, 30, 51},    {"title", 235, 214, 228},
    {"highlight", 201, 143, 182}, {"selected", 17, 9, 14},
};

}  // namespace

bool parse_colour(const std::string& text, uint8_t rgb[3]) {
  for (const Palette& p : kPalette) {
    if (text == p.name) {
      rgb[0] = p.r;
      rgb[1] = p.g;
      rgb[2] = p.b;
      return true;
    }
  }
  // Parsed into scratch values so that rgb stays untouched when the text is rejected.
  unsigned v[3];
  char end;
  // The trailing %c detects leftovers: "1,2,3" converts three items, "1,2,3x" four and "1,2" two,
  // so only exactly three passes.
  if (std::sscanf(text.c_str(), "%u,%u,%u%c", &v[0], &v[1], &v[2], &end) != 3) return false;
  if (v[0] > 255 || v[1] > 255 || v[2] > 255) return false;
  for (int i = 0; i < 3; ++i) rgb[i] = static_cast<uint8_t>(v[i]);
  return true;
}

std::string colour_name(uint8_t r, uint8_t g, uint8_t b) {
  for (const Palette& p : kPalette) {
    // Only an exact match gets a name; 254,255,255 comes back as "254,255,255", which parse_colour
    // also accepts.
    if (p.r == r && p.g == g && p.b == b) return p.name;
  }
  return std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b);
}

namespace {

bool has_pixels(const ScreenImage& image, std::string* error) {
  // The sign tests come first because a negative size would turn huge as size_t; 720x1280 needs
  // 2764800 bytes.
  if (image.width <= 0 || image.height <= 0 ||
      image.rgb.size() < static_cast<size_t>(image.width) * image.height * 3) {
    *error = "nothing is shown on the screen yet";
    return false;
  }
  return true;
}

}  // namespace

bool screen_png(const ScreenImage& image, std::string* out, std::string* error) {
  if (!has_pixels(image, error)) return false;
  return encode_png(image.width, image.height, image.rgb.data(), PngEffort::kSmall, out, error);
}

bool save_png(const ScreenImage& image, const std::string& path, std::string* error) {
  // The writer receives a bare pointer without a length, so the buffer size must be checked
  // beforehand.
  if (!has_pixels(image, error)) return false;
  return write_png(path, image.width, image.height, image.rgb.data(), PngEffort::kSmall, error);
}

}  // namespace vphone
