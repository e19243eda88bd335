// The screen reader as it read before its glyph index (screen_text.h
// describes the reading): every colour mask scanned at every position of
// every row, a glyph's first ink row hashed and looked up. Kept only as
// the reference the equivalence check and the tests hold the indexed
// reader to; nothing in vphone uses it.
#include "screen_text_reference.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

namespace vphone {

namespace {

constexpr uint64_t kMix = 0x9E3779B97F4A7C15ULL;
constexpr int kFilterBits = 20;
constexpr size_t kMaxColours = 64;
constexpr int kMaxSpaces = 3;

uint64_t mix(uint64_t row) { return row * kMix; }

// A glyph's first row with ink and the row below it, as one key.
uint64_t first_rows_key(uint64_t first, uint64_t next) { return mix(first) ^ (next * 0xC2B2AE3D27D4EB4FULL + next); }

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

}  // namespace

// One colour's pixels as bit rows: bit i of the row's bits is pixel i.
struct ReferenceReader::ColourMask {
  int width = 0, height = 0, words = 0;
  int y0 = 0, y1 = -1;  // the first and last row holding the colour
  std::vector<uint64_t> bits;
  uint64_t window(int x, int y, int w) const {
    const uint64_t* row = &bits[static_cast<size_t>(y) * words];
    const int word = x >> 6, shift = x & 63;
    uint64_t v = row[word] >> shift;
    if (shift) v |= row[word + 1] << (64 - shift);
    return w >= 64 ? v : v & ((uint64_t{1} << w) - 1);
  }
  // The first set pixel of row y at or after x; past the width when none.
  int next_set(int y, int x) const {
    const uint64_t* row = &bits[static_cast<size_t>(y) * words];
    int word = x >> 6;
    if (word >= words) return width + 64;
    uint64_t v = row[word] & (~uint64_t{0} << (x & 63));
    while (v == 0) {
      if (++word >= words) return width + 64;
      v = row[word];
    }
    return (word << 6) + __builtin_ctzll(v);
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

ReferenceReader::ReferenceReader(const UnpackedFont& font) : font_(font) {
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
    int first = 0;
    while (rows[static_cast<size_t>(first)] == 0) ++first;
    const uint64_t full = c.width >= 64 ? ~uint64_t{0} : (uint64_t{1} << c.width) - 1;
    if (rows[static_cast<size_t>(first)] == full) c.full_first_row = true;
    const int entry = static_cast<int>(c.glyphs.size());
    const uint64_t next = first + 1 < c.height ? rows[static_cast<size_t>(first) + 1] : 0;
    c.by_first_row[first_rows_key(rows[static_cast<size_t>(first)], next)].push_back(entry);
    c.first_masks.push_back(rows[static_cast<size_t>(first)]);
    c.first_rows.push_back(first);
    c.glyphs.push_back(static_cast<int>(g));
    c.rows.push_back(std::move(rows));
  }
  for (GlyphClass& c : classes_) {
    c.filter.assign((size_t{1} << kFilterBits) / 8, 0);
    for (uint64_t row : c.first_masks) {
      const uint64_t bit = mix(row) >> (64 - kFilterBits);
      c.filter[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
    }
  }
  if (min_ink_ == 1 << 30) min_ink_ = 1;
}

// The glyph, if any, whose first ink row is the window m at x, y.
void ReferenceReader::match_at(const GlyphClass& c, const ColourMask& mask, int x, int y, uint64_t m,
                            std::vector<Match>* matches) const {
  const int w = c.width, h = c.height, H = mask.height;
  const uint64_t next = y + 1 < H ? mask.window(x, y + 1, w) : 0;
  auto found = c.by_first_row.find(first_rows_key(m, next));
  if (found != c.by_first_row.end()) {
    for (int entry : found->second) {
      const int top = y - c.first_rows[static_cast<size_t>(entry)];
      if (top < 0 || top + h > H) continue;
      const std::vector<uint64_t>& rows = c.rows[static_cast<size_t>(entry)];
      bool same = true;
      for (int r = 0; same && r < h; ++r) same = mask.window(x, top + r, w) == rows[static_cast<size_t>(r)];
      if (!same) continue;
      // Ink that runs on past the cell's top or bottom row in every
      // column is part of something bigger (the corner of a box
      // looks like "_"), not a glyph.
      const bool runs_on =
          (rows.back() && top + h < H && (mask.window(x, top + h, w) & rows.back()) == rows.back()) ||
          (rows.front() && top > 0 && (mask.window(x, top - 1, w) & rows.front()) == rows.front());
      if (runs_on) continue;
      int ink = 0;
      for (uint64_t r : rows) ink += __builtin_popcountll(r);
      matches->push_back({x, top, w, c.glyphs[static_cast<size_t>(entry)], ink});
      break;
    }
  }
}

void ReferenceReader::read_colour(const ColourMask& mask, uint32_t colour, std::vector<TextRun>* runs,
                               std::vector<int>* run_ink) const {
  const int W = mask.width, H = mask.height;

  // Every cell position whose colour mask is exactly a glyph, found at the
  // glyph's first row with ink.
  std::vector<Match> matches;
  for (const GlyphClass& c : classes_) {
    const int w = c.width, h = c.height;
    if (w > 64 || w > W || h > H || c.by_first_row.empty()) continue;
    const uint64_t full = w >= 64 ? ~uint64_t{0} : (uint64_t{1} << w) - 1;
    for (int y = mask.y0; y <= mask.y1; ++y) {
      const uint64_t* row = &mask.bits[static_cast<size_t>(y) * mask.words];
      const uint64_t* above = y > 0 ? row - mask.words : nullptr;
      for (int x = 0; x + w <= W;) {
        // Windows from x to the end of its word lie in this word and the
        // next: none is a glyph's first ink row when both are empty, nor
        // when both are full and so is the row above (ink running on
        // upwards, or no glyph starts with a full row).
        const int word = x >> 6;
        const bool full_words = (row[word] & row[word + 1]) == ~uint64_t{0};
        if ((row[word] | row[word + 1]) == 0 ||
            (full_words && (!c.full_first_row || (above && (above[word] & above[word + 1]) == ~uint64_t{0})))) {
          x = (word + 1) << 6;
          continue;
        }
        const int word_end = std::min((word + 1) << 6, W - w + 1);
        for (; x < word_end; ++x) {
          const uint64_t m = mask.window(x, y, w);
          if (m == 0) {
            // On to the first window that holds the next set pixel.
            const int next_ink = mask.next_set(y, x + w);
            x = next_ink - w;  // the loop's ++x lands on it
            continue;
          }
          const uint64_t bit = mix(m) >> (64 - kFilterBits);
          if ((m == full && (!c.full_first_row || (above && mask.window(x, y - 1, w) == full))) ||
              !(c.filter[bit / 8] >> (bit % 8) & 1)) {
            continue;
          }
          match_at(c, mask, x, y, m, &matches);
        }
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

std::vector<TextRun> ReferenceReader::read(const ScreenImage& image) const {
  std::vector<TextRun> found;
  if (image.width <= 0 || image.height <= 0) return found;
  const int W = image.width, H = image.height;
  // The image as runs of one colour, row by row (a run never crosses a
  // row end): screens are mostly such runs, so the colours are counted
  // and the masks set a run at a time.
  struct Run {
    uint32_t colour;
    int length;
  };
  std::vector<Run> rle;
  rle.reserve(static_cast<size_t>(H) * 16);
  const uint8_t* p = image.rgb.data();
  for (int y = 0; y < H; ++y) {
    int x = 0;
    while (x < W) {
      const uint8_t r = p[0], g = p[1], b = p[2];
      int end = x + 1;
      p += 3;
      while (end < W && p[0] == r && p[1] == g && p[2] == b) {
        ++end;
        p += 3;
      }
      rle.push_back({uint32_t{r} << 16 | uint32_t{g} << 8 | b, end - x});
      x = end;
    }
  }
  // The colours frequent enough to be the ink of a glyph.
  std::unordered_map<uint32_t, int> counts;
  for (const Run& run : rle) counts[run.colour] += run.length;
  std::vector<std::pair<int, uint32_t>> colours;
  for (const auto& [colour, count] : counts) {
    if (count >= min_ink_) colours.emplace_back(count, colour);
  }
  std::sort(colours.rbegin(), colours.rend());
  if (colours.size() > kMaxColours) colours.resize(kMaxColours);

  // Each colour's mask, all from the runs.
  std::unordered_map<uint32_t, size_t> index;
  std::vector<ColourMask> masks(colours.size());
  for (size_t k = 0; k < colours.size(); ++k) {
    index[colours[k].second] = k;
    masks[k].width = W;
    masks[k].height = H;
    masks[k].words = W / 64 + 2;
    masks[k].bits.assign(static_cast<size_t>(masks[k].words) * H, 0);
    masks[k].y0 = H;
    masks[k].y1 = -1;
  }
  size_t at = 0;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; x += rle[at++].length) {
      const Run& run = rle[at];
      auto it = index.find(run.colour);
      if (it == index.end()) continue;
      ColourMask& m = masks[it->second];
      m.y0 = std::min(m.y0, y);
      m.y1 = y;
      uint64_t* row = &m.bits[static_cast<size_t>(y) * m.words];
      for (int b = x, end = x + run.length; b < end;) {
        const int word = b >> 6, shift = b & 63;
        const int count = std::min(64 - shift, end - b);
        row[word] |= count == 64 ? ~uint64_t{0} : ((uint64_t{1} << count) - 1) << shift;
        b += count;
      }
    }
  }

  std::vector<TextRun> runs;
  std::vector<int> ink;
  for (size_t k = 0; k < colours.size(); ++k) read_colour(masks[k], colours[k].second, &runs, &ink);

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

namespace {

std::string run_text(const TextRun& r) {
  std::string cells;
  for (int x : r.cell_x) cells += (cells.empty() ? "" : ",") + std::to_string(x);
  return "\"" + r.text + "\" at " + std::to_string(r.x) + "," + std::to_string(r.y) + " " +
         std::to_string(r.width) + "x" + std::to_string(r.height) + " in " + colour_name(r.r, r.g, r.b) +
         " cells " + cells;
}

}  // namespace

std::string reading_difference(const std::vector<TextRun>& want, const std::vector<TextRun>& got) {
  const size_t n = std::max(want.size(), got.size());
  for (size_t i = 0; i < n; ++i) {
    if (i >= want.size()) return "run " + std::to_string(i) + ": none expected, read " + run_text(got[i]);
    if (i >= got.size()) return "run " + std::to_string(i) + ": expected " + run_text(want[i]) + ", none read";
    const TextRun& a = want[i];
    const TextRun& b = got[i];
    if (a.text != b.text || a.x != b.x || a.y != b.y || a.width != b.width || a.height != b.height ||
        a.cell_x != b.cell_x || a.r != b.r || a.g != b.g || a.b != b.b)
      return "run " + std::to_string(i) + ": expected " + run_text(a) + ", read " + run_text(b);
  }
  return "";
}

}  // namespace vphone
