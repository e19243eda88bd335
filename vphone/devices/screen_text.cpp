// The screen reader (see screen_text.h for how it reads) and the PNG shot.
#include "screen_text.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

namespace vphone {

namespace {

constexpr uint64_t kPrime = 0x100000001B3ULL;
constexpr uint64_t kMix = 0x9E3779B97F4A7C15ULL;
constexpr int kFilterBits = 20;
constexpr size_t kMaxColours = 64;
constexpr int kMaxSpaces = 3;

uint64_t mix(uint64_t row) { return row * kMix; }

uint64_t power(uint64_t base, int n) {
  uint64_t v = 1;
  for (int i = 0; i < n; ++i) v *= base;
  return v;
}

void append_utf8(std::string* out, uint32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | cp >> 6));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | cp >> 12));
    out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | cp >> 18));
    out->push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// One colour's pixels as bit rows: bit i of the row's bits is pixel i.
struct ColourMask {
  int width = 0, height = 0, words = 0;
  std::vector<uint64_t> bits;
  uint64_t window(int x, int y, int w) const {
    const uint64_t* row = &bits[static_cast<size_t>(y) * words];
    const int word = x >> 6, shift = x & 63;
    uint64_t v = row[word] >> shift;
    if (shift) v |= row[word + 1] << (64 - shift);
    return w >= 64 ? v : v & ((uint64_t{1} << w) - 1);
  }
  bool empty(int x, int top, int w, int h) const {
    for (int y = top; y < top + h; ++y) {
      for (int at = x; at < x + w; at += 64) {
        if (window(at, y, std::min(64, x + w - at))) return false;
      }
    }
    return true;
  }
};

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

ScreenReader::ScreenReader(const UnpackedFont& font) : font_(font) {
  classes_[0].width = static_cast<int>(font.ascii_width);
  classes_[0].height = static_cast<int>(font.ascii_height);
  classes_[1].width = static_cast<int>(font.cjk_width);
  classes_[1].height = static_cast<int>(font.cjk_height);
  min_ink_ = 1 << 30;
  for (uint32_t g = 0; g < font.glyph_count; ++g) {
    GlyphClass& c = classes_[g < static_cast<uint32_t>(kFontAsciiGlyphs) ? 0 : 1];
    if (c.width > 64) continue;  // cells wider than a mask word are not read
    std::vector<uint64_t> rows(static_cast<size_t>(c.height), 0);
    int ink = 0;
    for (int r = 0; r < c.height; ++r) {
      for (int col = 0; col < c.width; ++col) {
        if (font.bitmaps[g][r * c.width + col]) {
          rows[static_cast<size_t>(r)] |= uint64_t{1} << col;
          ++ink;
        }
      }
    }
    if (ink == 0) continue;  // blanks are read from the gaps
    min_ink_ = std::min(min_ink_, ink);
    uint64_t h = 0;
    for (uint64_t row : rows) h = h * kPrime + mix(row);
    c.by_hash.emplace_back(h, static_cast<int>(c.glyphs.size()));
    c.glyphs.push_back(static_cast<int>(g));
    c.rows.push_back(std::move(rows));
  }
  for (GlyphClass& c : classes_) {
    std::sort(c.by_hash.begin(), c.by_hash.end());
    c.filter.assign((size_t{1} << kFilterBits) / 8, 0);
    for (const auto& [h, entry] : c.by_hash) {
      const uint64_t bit = h >> (64 - kFilterBits);
      c.filter[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
    }
  }
  if (min_ink_ == 1 << 30) min_ink_ = 1;
}

const ScreenReader* ScreenReader::builtin() {
  static UnpackedFont font;
  static const bool ready = font_unpack(gr_font_table, gr_font_table_size, &font) == 0;
  static const ScreenReader* reader = ready ? new ScreenReader(font) : nullptr;
  return reader;
}

void ScreenReader::read_colour(const ScreenImage& image, uint32_t colour, std::vector<TextRun>* runs,
                               std::vector<int>* run_ink) const {
  const int W = image.width, H = image.height;
  ColourMask mask;
  mask.width = W;
  mask.height = H;
  mask.words = W / 64 + 2;
  mask.bits.assign(static_cast<size_t>(mask.words) * H, 0);
  int x0 = W, x1 = -1, y0 = H, y1 = -1;
  for (int y = 0; y < H; ++y) {
    const uint8_t* p = image.pixel(0, y);
    uint64_t* row = &mask.bits[static_cast<size_t>(y) * mask.words];
    for (int x = 0; x < W; ++x, p += 3) {
      if ((uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]) != colour) continue;
      row[x >> 6] |= uint64_t{1} << (x & 63);
      x0 = std::min(x0, x);
      x1 = std::max(x1, x);
      y0 = std::min(y0, y);
      y1 = std::max(y1, y);
    }
  }
  if (x1 < 0) return;

  // Every cell position whose colour mask is exactly a glyph.
  std::vector<Match> matches;
  std::vector<uint64_t> column(static_cast<size_t>(H));
  for (const GlyphClass& c : classes_) {
    const int w = c.width, h = c.height;
    if (w > 64 || w > W || h > H || c.by_hash.empty()) continue;
    const uint64_t top_weight = power(kPrime, h - 1);
    const int top_first = std::max(0, y0 - h + 1), top_last = std::min(H - h, y1);
    for (int x = std::max(0, x0 - w + 1); x <= std::min(W - w, x1); ++x) {
      for (int y = top_first; y < top_last + h; ++y) column[static_cast<size_t>(y)] = mask.window(x, y, w);
      uint64_t hash = 0;
      for (int r = 0; r < h; ++r) hash = hash * kPrime + mix(column[static_cast<size_t>(top_first + r)]);
      for (int top = top_first;; ++top) {
        const uint64_t bit = hash >> (64 - kFilterBits);
        if (hash != 0 && (c.filter[bit / 8] >> (bit % 8) & 1)) {
          auto it = std::lower_bound(c.by_hash.begin(), c.by_hash.end(), std::make_pair(hash, 0));
          for (; it != c.by_hash.end() && it->first == hash; ++it) {
            const std::vector<uint64_t>& rows = c.rows[static_cast<size_t>(it->second)];
            // Ink that runs on past the cell's top or bottom row in every
            // column is part of something bigger (the corner of a box
            // looks like "_"), not a glyph.
            const bool runs_on =
                (rows.back() && top + h < H && (mask.window(x, top + h, w) & rows.back()) == rows.back()) ||
                (rows.front() && top > 0 && (mask.window(x, top - 1, w) & rows.front()) == rows.front());
            if (!runs_on && std::equal(rows.begin(), rows.end(), column.begin() + top)) {
              int ink = 0;
              for (uint64_t row : rows) ink += __builtin_popcountll(row);
              matches.push_back({x, top, w, c.glyphs[static_cast<size_t>(it->second)], ink});
              break;
            }
          }
        }
        if (top == top_last) break;
        hash = (hash - mix(column[static_cast<size_t>(top)]) * top_weight) * kPrime +
               mix(column[static_cast<size_t>(top + h)]);
      }
    }
  }
  if (matches.empty()) return;

  // A glyph found again one pixel aside or below is a repeating pattern
  // (a line, an edge), not text.
  std::set<std::tuple<int, int, int>> at;
  for (const Match& m : matches) at.emplace(m.x, m.top, m.glyph);
  std::map<std::pair<int, int>, std::vector<size_t>> by_cell;  // (top, x) -> matches
  for (size_t i = 0; i < matches.size(); ++i) {
    const Match& m = matches[i];
    if (at.count({m.x - 1, m.top, m.glyph}) || at.count({m.x + 1, m.top, m.glyph}) ||
        at.count({m.x, m.top - 1, m.glyph}) || at.count({m.x, m.top + 1, m.glyph}))
      continue;
    by_cell[{m.top, m.x}].push_back(i);
  }

  // Chains of abutting cells, left to right; blank cells in between are
  // spaces.
  const int space_widths[2] = {classes_[0].width, classes_[1].width};
  const char* space_texts[2] = {" ", "\u3000"};
  std::vector<bool> used(matches.size(), false);
  const uint8_t r = static_cast<uint8_t>(colour >> 16), g = static_cast<uint8_t>(colour >> 8),
                b = static_cast<uint8_t>(colour);
  for (const auto& [cell, list] : by_cell) {
    for (size_t first : list) {
      if (used[first]) continue;
      TextRun run;
      run.x = matches[first].x;
      run.y = matches[first].top + static_cast<int>(font_.cjk_height);
      run.height = static_cast<int>(font_.cjk_height);
      run.r = r;
      run.g = g;
      run.b = b;
      int ink = 0;
      size_t cur = first;
      while (true) {
        used[cur] = true;
        const Match& m = matches[cur];
        append_utf8(&run.text, font_.code_points[m.glyph]);
        run.cell_x.push_back(m.x);
        ink += m.ink;
        const int next_x = m.x + m.width;
        run.width = next_x - run.x;
        // The next cell: straight after, or after up to three blank cells.
        size_t next = SIZE_MAX;
        std::string gap;
        std::vector<int> gap_x;
        auto pick = [&](int x) {
          auto it = by_cell.find({m.top, x});
          if (it == by_cell.end()) return SIZE_MAX;
          for (size_t i : it->second) {
            if (!used[i]) return i;
          }
          return SIZE_MAX;
        };
        next = pick(next_x);
        for (int kind = 0; next == SIZE_MAX && kind < 2; ++kind) {
          for (int k = 1; next == SIZE_MAX && k <= kMaxSpaces; ++k) {
            const int gap_w = k * space_widths[kind];
            if (next_x + gap_w > W) break;
            if (!mask.empty(next_x, m.top, gap_w, static_cast<int>(font_.cjk_height))) break;
            next = pick(next_x + gap_w);
            if (next != SIZE_MAX) {
              gap.clear();
              gap_x.clear();
              for (int s = 0; s < k; ++s) {
                gap += space_texts[kind];
                gap_x.push_back(next_x + s * space_widths[kind]);
              }
            }
          }
        }
        if (next == SIZE_MAX) break;
        run.text += gap;
        run.cell_x.insert(run.cell_x.end(), gap_x.begin(), gap_x.end());
        cur = next;
      }
      runs->push_back(std::move(run));
      run_ink->push_back(ink);
    }
  }
}

std::vector<TextRun> ScreenReader::read(const ScreenImage& image) const {
  std::vector<TextRun> found;
  if (image.width <= 0 || image.height <= 0) return found;
  // The colours frequent enough to be the ink of a glyph.
  std::unordered_map<uint32_t, int> counts;
  const uint8_t* p = image.rgb.data();
  const size_t n = static_cast<size_t>(image.width) * image.height;
  for (size_t i = 0; i < n; ++i, p += 3) ++counts[uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]];
  std::vector<std::pair<int, uint32_t>> colours;
  for (const auto& [colour, count] : counts) {
    if (count >= min_ink_) colours.emplace_back(count, colour);
  }
  std::sort(colours.rbegin(), colours.rend());
  if (colours.size() > kMaxColours) colours.resize(kMaxColours);

  std::vector<TextRun> runs;
  std::vector<int> ink;
  for (const auto& [count, colour] : colours) read_colour(image, colour, &runs, &ink);

  // Of overlapping runs the one with more characters (then more ink) wins.
  std::vector<size_t> order(runs.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  auto chars = [&](size_t i) {
    size_t c = 0;
    for (char ch : runs[i].text) c += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    return c;
  };
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (chars(a) != chars(b)) return chars(a) > chars(b);
    return ink[a] > ink[b];
  });
  const int h = static_cast<int>(font_.cjk_height);
  for (size_t i : order) {
    const TextRun& t = runs[i];
    bool overlaps = false;
    for (const TextRun& k : found) {
      if (t.x < k.x + k.width && k.x < t.x + t.width && t.y - h < k.y && k.y - h < t.y) {
        overlaps = true;
        break;
      }
    }
    if (!overlaps) found.push_back(t);
  }
  std::sort(found.begin(), found.end(),
            [](const TextRun& a, const TextRun& b) { return std::tie(a.y, a.x) < std::tie(b.y, b.x); });
  return found;
}

bool parse_colour(const std::string& text, uint8_t rgb[3]) {
  for (const Palette& p : kPalette) {
    if (text == p.name) {
      rgb[0] = p.r;
      rgb[1] = p.g;
      rgb[2] = p.b;
      return true;
    }
  }
  unsigned v[3];
  char end;
  if (std::sscanf(text.c_str(), "%u,%u,%u%c", &v[0], &v[1], &v[2], &end) != 3) return false;
  if (v[0] > 255 || v[1] > 255 || v[2] > 255) return false;
  for (int i = 0; i < 3; ++i) rgb[i] = static_cast<uint8_t>(v[i]);
  return true;
}

std::string colour_name(uint8_t r, uint8_t g, uint8_t b) {
  for (const Palette& p : kPalette) {
    if (p.r == r && p.g == g && p.b == b) return p.name;
  }
  return std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b);
}

bool save_png(const ScreenImage& image, const std::string& path, std::string* error) {
  if (image.width <= 0 || image.height <= 0) {
    *error = "nothing is shown on the screen yet";
    return false;
  }
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&png, path.c_str(), 0, image.rgb.data(), image.width * 3, nullptr)) {
    *error = path + ": " + png.message;
    png_image_free(&png);
    return false;
  }
  return true;
}

}  // namespace vphone
