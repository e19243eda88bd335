// The screen reader (see screen_text.h for how it reads).
//
// A glyph is found at its first row with ink, y, in a cell window at x:
// the window of the colour's mask at (x, y) and the one below it must be
// the glyph's first ink row and the row below that (the index's key), and
// every row of the cell must then equal the glyph's. A glyph whose first
// ink row is not the cell's top row has an empty row above it, so the
// window at (x, y - 1) holds none of the colour. Each mask row is smeared
// (bit x set when any of the window's pixels from x on is set) a word at a
// time, and only the windows set in row y and clear in row y - 1 are
// looked up. Glyphs with ink in the cell's top row (none in the built-in
// font) are looked up at every window that holds the colour.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <unordered_map>

#include "screen_text.h"

namespace vphone {

namespace {

constexpr size_t kMaxColours = 64;
constexpr int kFilterBits = 16;  // 8 KB: stays in the first-level cache
constexpr int kMaxSpaces = 3;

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

// A whole cell's rows as one number.
uint64_t cell_hash(const uint64_t* rows, int h) {
  uint64_t v = 0;
  for (int r = 0; r < h; ++r) v = (v ^ rows[r]) * 0x9FB21C651E98DF25ULL + static_cast<uint64_t>(r);
  return v ^ v >> 29;
}

uint64_t key_hash(uint64_t first, uint64_t next) {
  uint64_t h = first * 0x9E3779B97F4A7C15ULL ^ (next * 0xC2B2AE3D27D4EB4FULL + next);
  return h ^ h >> 31;
}

// One colour's pixels as bit rows: bit i of the row's bits is pixel i.
// Rows have a spare zero word at their end, so a window never reads past.
struct ColourMask {
  int width = 0, height = 0, words = 0;
  int y0 = 0, y1 = -1;  // the first and last row holding the colour
  std::vector<uint64_t> bits;
  const uint64_t* row(int y) const { return &bits[static_cast<size_t>(y) * words]; }
  uint64_t window(int x, int y, int w) const {
    const uint64_t* r = row(y);
    const int word = x >> 6, shift = x & 63;
    uint64_t v = r[word] >> shift;
    if (shift) v |= r[word + 1] << (64 - shift);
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

// Bit x of out: some pixel of the w-pixel window from x on is set
// (1 <= w <= 64); only windows that fit in `width` are set. Each step ORs
// the row with itself shifted by `span`, doubling the pixels covered; the
// last covers what is left of w.
void smear(const uint64_t* in, int w, int width, int words, uint64_t* out, uint64_t* scratch) {
  int steps = 0;
  for (int covered = 1; covered < w; covered += std::min(covered, w - covered)) ++steps;
  // The steps alternate between the two buffers so that the last lands in out.
  uint64_t* const buffers[2] = {steps % 2 ? out : scratch, steps % 2 ? scratch : out};
  const uint64_t* from = in;
  for (int step = 0, covered = 1; covered < w; ++step) {
    const int s = std::min(covered, w - covered);
    uint64_t* to = buffers[step % 2];
    for (int i = 0; i < words; ++i) {
      const uint64_t next = i + 1 < words ? from[i + 1] : 0;
      to[i] = from[i] | from[i] >> s | next << (64 - s);
    }
    from = to;
    covered += s;
  }
  if (from != out) std::memcpy(out, from, sizeof(uint64_t) * static_cast<size_t>(words));
  // Windows that start past width - w do not fit.
  const int last = width - w;  // the last window's x
  for (int i = 0; i < words; ++i) {
    const int lo = i * 64;
    if (lo > last) {
      out[i] = 0;
    } else if (lo + 63 > last) {
      out[i] &= (uint64_t{1} << (last - lo + 1)) - 1;
    }
  }
}

// How many pixels from p on, at most n, have the colour of the first: a
// pixel equals the next when its three bytes equal the three after them,
// compared eight bytes at a time.
int run_length(const uint8_t* p, int n) {
  const int bytes = 3 * (n - 1);  // bytes whose byte three on must match
  int j = 0;
  while (j + 8 <= bytes) {
    uint64_t a, b;
    std::memcpy(&a, p + j, 8);
    std::memcpy(&b, p + j + 3, 8);
    if (const uint64_t d = a ^ b) {
      j += __builtin_ctzll(d) / 8;
      return j / 3 + 1;
    }
    j += 8;
  }
  while (j < bytes && p[j] == p[j + 3]) ++j;
  return j / 3 + 1;
}

struct Match {
  int x, top, width, glyph, ink;
};

}  // namespace

// The glyphs of one cell size and their lookup by the first ink row and
// the row below it.
struct ScreenReader::Index {
  struct Entry {
    int glyph = 0;
    int first = 0;  // the first row with ink
    int ink = 0;
    size_t rows = 0;  // where its row masks start in `rows`
  };
  struct Slot {
    uint64_t first = 0, next = 0;
    uint32_t begin = 0, end = 0;  // its entries in `order`, in glyph order
  };
  struct Class {
    int width = 0, height = 0;
    std::vector<Entry> entries;
    std::vector<uint64_t> rows;  // height masks per entry
    std::vector<Slot> slots;     // open addressing; end == 0 is free
    uint64_t slot_mask = 0;
    std::vector<uint32_t> order;
    std::vector<uint64_t> order_cells;  // per entry of `order`: the hash of its cell
    int min_first = 0;  // the fewest empty rows above a glyph's ink (0: some glyph has ink in the top row)
    std::vector<uint64_t> filter;  // bit per hash of a first ink row that some glyph has

    bool may_start(uint64_t first) const {
      const uint64_t bit = first * 0x9E3779B97F4A7C15ULL >> (64 - kFilterBits);
      return filter[bit >> 6] >> (bit & 63) & 1;
    }

    const Slot* find(uint64_t first, uint64_t next) const {
      if (slots.empty()) return nullptr;
      for (uint64_t i = key_hash(first, next) & slot_mask;; i = (i + 1) & slot_mask) {
        const Slot& s = slots[i];
        if (s.end == 0) return nullptr;
        if (s.first == first && s.next == next) return &s;
      }
    }
  };
  Class classes[2];  // ASCII cells, CJK cells
  int min_ink = 1;
};

// The image as runs of one colour, row by row (a run never crosses a row
// end): screens are mostly such runs, so the colours are counted and the
// masks set a run at a time. Two images are the same exactly when their
// runs are.
struct ScreenReader::Pixels {
  struct Run {
    uint32_t colour;
    int length;
    bool operator==(const Run&) const = default;
  };
  int width = 0, height = 0;
  std::vector<Run> runs;
  bool operator==(const Pixels&) const = default;

  explicit Pixels(const ScreenImage& image) : width(image.width), height(image.height) {
    const int W = width, H = height;
    runs.reserve(static_cast<size_t>(H) * 16);
    const size_t row_bytes = static_cast<size_t>(W) * 3;
    size_t last_row = 0;  // where the runs of the row above start
    for (int y = 0; y < H; ++y) {
      const uint8_t* p = image.rgb.data() + static_cast<size_t>(y) * row_bytes;
      const size_t start = runs.size();
      if (y > 0 && std::memcmp(p, p - row_bytes, row_bytes) == 0) {
        // The row above again (most rows of a screen).
        for (size_t i = last_row; i < start; ++i) runs.push_back(runs[i]);
      } else {
        for (int x = 0; x < W;) {
          const int length = run_length(p, W - x);
          runs.push_back({uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2], length});
          p += 3 * length;
          x += length;
        }
      }
      last_row = start;
    }
  }
};

struct ScreenReader::Last {
  std::mutex mutex;
  std::unique_ptr<Pixels> pixels;
  std::vector<TextRun> text;
};

ScreenReader::ScreenReader(const UnpackedFont& font) : font_(font), last_(std::make_unique<Last>()) {
  auto index = std::make_unique<Index>();
  Index::Class* classes = index->classes;
  classes[0].width = static_cast<int>(font.ascii_width);
  classes[0].height = static_cast<int>(font.ascii_height);
  classes[1].width = static_cast<int>(font.cjk_width);
  classes[1].height = static_cast<int>(font.cjk_height);
  int min_ink = 1 << 30;
  for (uint32_t g = 0; g < font.glyph_count; ++g) {
    Index::Class& c = classes[g < static_cast<uint32_t>(kFontAsciiGlyphs) ? 0 : 1];
    if (c.width > 64 || c.height <= 0) continue;  // cells wider than a mask word are not read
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
    min_ink = std::min(min_ink, ink);
    Index::Entry e;
    e.glyph = static_cast<int>(g);
    while (rows[static_cast<size_t>(e.first)] == 0) ++e.first;
    e.ink = ink;
    e.rows = c.rows.size();
    c.rows.insert(c.rows.end(), rows.begin(), rows.end());
    c.entries.push_back(e);
  }
  for (Index::Class& c : index->classes) {
    c.min_first = c.height;
    c.filter.assign(size_t{1} << (kFilterBits - 6), 0);
    for (const Index::Entry& e : c.entries) {
      c.min_first = std::min(c.min_first, e.first);
      const uint64_t bit = c.rows[e.rows + static_cast<size_t>(e.first)] * 0x9E3779B97F4A7C15ULL >> (64 - kFilterBits);
      c.filter[bit >> 6] |= uint64_t{1} << (bit & 63);
    }
    // Entries grouped by their key, each group in glyph order.
    auto key = [&](uint32_t i) {
      const Index::Entry& e = c.entries[i];
      const uint64_t first = c.rows[e.rows + static_cast<size_t>(e.first)];
      const uint64_t next = e.first + 1 < c.height ? c.rows[e.rows + static_cast<size_t>(e.first) + 1] : 0;
      return std::make_pair(first, next);
    };
    c.order.resize(c.entries.size());
    for (uint32_t i = 0; i < c.order.size(); ++i) c.order[i] = i;
    std::stable_sort(c.order.begin(), c.order.end(), [&](uint32_t a, uint32_t b) { return key(a) < key(b); });
    size_t size = 16;
    while (size < 2 * c.order.size()) size *= 2;
    for (uint32_t i : c.order) c.order_cells.push_back(cell_hash(&c.rows[c.entries[i].rows], c.height));
    c.slots.assign(c.order.empty() ? 0 : size, Index::Slot{});
    c.slot_mask = size - 1;
    for (uint32_t i = 0; i < c.order.size();) {
      uint32_t j = i + 1;
      while (j < c.order.size() && key(c.order[j]) == key(c.order[i])) ++j;
      const auto [first, next] = key(c.order[i]);
      uint64_t at = key_hash(first, next) & c.slot_mask;
      while (c.slots[at].end != 0) at = (at + 1) & c.slot_mask;
      c.slots[at] = Index::Slot{first, next, i, j};
      i = j;
    }
  }
  index->min_ink = min_ink == 1 << 30 ? 1 : min_ink;
  index_ = std::move(index);
}

ScreenReader::~ScreenReader() = default;

const ScreenReader* ScreenReader::builtin() {
  static UnpackedFont font;
  static const bool ready = font_unpack(gr_font_table, gr_font_table_size, &font) == 0;
  static const ScreenReader* reader = ready ? new ScreenReader(font) : nullptr;
  return reader;
}

namespace {

// The glyph cells of one class found in one colour's mask, in the order
// of their first ink row, then x.
struct Finder {
  const ColourMask& mask;
  std::vector<uint64_t> smeared, above, scratch;  // a row's windows, those of the rows above, room
  std::vector<uint64_t> cell;                     // the windows of a cell looked at

  template <class Class>
  void find(const Class& c, std::vector<Match>* matches) {
    const int w = c.width, h = c.height, W = mask.width, H = mask.height, words = mask.words;
    if (w > 64 || w > W || h > H || c.slots.empty()) return;
    const size_t n = static_cast<size_t>(words);
    smeared.assign(n, 0);
    above.assign(n, 0);
    scratch.assign(n, 0);
    std::vector<uint64_t> rows_above(n, 0), fits(n, ~uint64_t{0});
    smear(fits.data(), w, W, words, fits.data(), scratch.data());  // the windows that fit
    const int k = c.min_first;
    const size_t row_bytes = sizeof(uint64_t) * n;
    for (int y = mask.y0; y <= mask.y1; ++y) {
      // A row like the one above has the same windows, none of them clear
      // above (most rows: screens are bands of one colour).
      if (k > 0 && y > mask.y0 && std::memcmp(mask.row(y), mask.row(y - 1), row_bytes) == 0) continue;
      if (k > 0) {
        // Every glyph has at least k empty rows above its first ink row:
        // the windows of those rows must hold none of the colour.
        std::fill(rows_above.begin(), rows_above.end(), 0);
        for (int r = std::max(0, y - k); r < y; ++r) {
          const uint64_t* row = mask.row(r);
          for (size_t i = 0; i < n; ++i) rows_above[i] |= row[i];
        }
        smear(rows_above.data(), w, W, words, above.data(), scratch.data());
        // None clear (the colour is all around: a background).
        bool none = true;
        for (size_t i = 0; none && i < n; ++i) none = (~above[i] & fits[i]) == 0;
        if (none) continue;
      }
      smear(mask.row(y), w, W, words, smeared.data(), scratch.data());
      for (size_t i = 0; i < n; ++i) {
        uint64_t v = smeared[i] & ~above[i];
        while (v) {
          const int x = static_cast<int>(i) * 64 + __builtin_ctzll(v);
          v &= v - 1;
          look_up(c, x, y, matches);
        }
      }
    }
  }

  template <class Class>
  void look_up(const Class& c, int x, int y, std::vector<Match>* matches) {
    const int w = c.width, h = c.height, H = mask.height;
    const uint64_t m = mask.window(x, y, w);
    if (!c.may_start(m)) return;
    const uint64_t next = y + 1 < H ? mask.window(x, y + 1, w) : 0;
    const auto* slot = c.find(m, next);
    if (!slot) return;
    // The cell's windows, read for each first ink row the entries have.
    cell.resize(static_cast<size_t>(h));
    int cell_top = -1;
    uint64_t cell_v = 0;
    for (uint32_t k = slot->begin; k < slot->end; ++k) {
      const auto& e = c.entries[c.order[k]];
      const int top = y - e.first;
      if (top < 0 || top + h > H) continue;
      if (top != cell_top) {
        for (int r = 0; r < h; ++r) cell[r] = mask.window(x, top + r, w);
        cell_v = cell_hash(cell.data(), h);
        cell_top = top;
      }
      if (c.order_cells[k] != cell_v) continue;
      const uint64_t* rows = &c.rows[e.rows];
      bool same = true;
      for (int r = 0; same && r < h; ++r) same = cell[r] == rows[r];
      if (!same) continue;
      // Ink that runs on past the cell's top or bottom row in every
      // column is part of something bigger (the corner of a box looks
      // like "_"), not a glyph.
      const uint64_t front = rows[0], back = rows[h - 1];
      const bool runs_on = (back && top + h < H && (mask.window(x, top + h, w) & back) == back) ||
                           (front && top > 0 && (mask.window(x, top - 1, w) & front) == front);
      if (runs_on) continue;
      matches->push_back({x, top, w, e.glyph, e.ink});
      return;
    }
  }
};

}  // namespace

std::vector<TextRun> ScreenReader::read(const ScreenImage& image) const {
  if (image.width <= 0 || image.height <= 0) return {};
  if (image.rgb.size() < static_cast<size_t>(image.width) * image.height * 3) return {};
  auto pixels = std::make_unique<Pixels>(image);
  {
    std::lock_guard<std::mutex> lock(last_->mutex);
    if (last_->pixels && *last_->pixels == *pixels) return last_->text;
  }
  std::vector<TextRun> text = read_pixels(*pixels);
  std::lock_guard<std::mutex> lock(last_->mutex);
  last_->pixels = std::move(pixels);
  last_->text = text;
  return text;
}

std::vector<TextRun> ScreenReader::read_pixels(const Pixels& pixels) const {
  std::vector<TextRun> found;
  const int W = pixels.width, H = pixels.height;
  using Run = Pixels::Run;
  const std::vector<Run>& rle = pixels.runs;
  // The colours frequent enough to be the ink of a glyph.
  std::unordered_map<uint32_t, int> counts;
  for (const Run& run : rle) counts[run.colour] += run.length;
  std::vector<std::pair<int, uint32_t>> colours;
  for (const auto& [colour, count] : counts) {
    if (count >= index_->min_ink) colours.emplace_back(count, colour);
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
  std::vector<int> run_ink;
  for (size_t k = 0; k < colours.size(); ++k) {
    const ColourMask& mask = masks[k];
    const uint32_t colour = colours[k].second;
    // Every cell position whose colour mask is exactly a glyph.
    std::vector<Match> matches;
    Finder finder{mask, {}, {}, {}, {}};
    for (const Index::Class& c : index_->classes) finder.find(c, &matches);
    if (matches.empty()) continue;

    // A glyph found again one pixel aside or below is a repeating pattern
    // (a line, an edge), not text.
    std::set<std::tuple<int, int, int>> seen;
    for (const Match& m : matches) seen.emplace(m.x, m.top, m.glyph);
    std::map<std::pair<int, int>, std::vector<size_t>> by_cell;  // (top, x) -> matches
    for (size_t i = 0; i < matches.size(); ++i) {
      const Match& m = matches[i];
      if (seen.count({m.x - 1, m.top, m.glyph}) || seen.count({m.x + 1, m.top, m.glyph}) ||
          seen.count({m.x, m.top - 1, m.glyph}) || seen.count({m.x, m.top + 1, m.glyph}))
        continue;
      by_cell[{m.top, m.x}].push_back(i);
    }

    // Chains of abutting cells, left to right; blank cells in between are
    // spaces.
    const int space_widths[2] = {index_->classes[0].width, index_->classes[1].width};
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
        runs.push_back(std::move(run));
        run_ink.push_back(ink);
      }
    }
  }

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
    return run_ink[a] > run_ink[b];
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

}  // namespace vphone
