// The built-in bitmap font: unpacking the stored table into one coverage
// bitmap per glyph, the code point index and the UTF-8 decoder. Drawing
// text is in text.cpp; this part needs no display and is shared with the
// tools that read the font.
//
// The stored table is trusted build output, but the unpack still checks it
// against its own header: a stream that would run past the cells, or stop
// short of them, is refused instead of writing outside the bitmaps.
#include "graphics/graphics.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/log.h"

namespace {

constexpr size_t kHeaderBytes = 20;
// Plausible cell sizes; anything else is a corrupt header.
constexpr uint32_t kMaxCell = 256;
constexpr uint32_t kMaxGlyphs = 65536;

// The unpack writes each run with whole 8-byte stores, up to 32 bytes past
// the run's end (the next run writes over them); the block has room for
// the last run's.
constexpr size_t kStoreSlack = 32;

static UnpackedFont g_font;
static bool g_font_ready = false;

uint32_t read_u32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// One row of the UTF-8 decoding table per sequence length.
struct Utf8Row {
  uint32_t lead_mask, lead_value, value_mask, min_value;
};
constexpr Utf8Row kUtf8Rows[6] = {
    {0x80, 0x00, 0x7F, 0},
    {0xE0, 0xC0, 0x7FF, 0x80},
    {0xF0, 0xE0, 0xFFFF, 0x800},
    {0xF8, 0xF0, 0x1FFFFF, 0x10000},
    {0xFC, 0xF8, 0x3FFFFFF, 0x200000},
    {0xFE, 0xFC, 0x7FFFFFFF, 0x4000000},
};

// The bytes of a font's cells block: its cells and the store slack.
size_t cells_bytes(const UnpackedFont* font) {
  const uint64_t ascii_cell = uint64_t{font->ascii_width} * font->ascii_height;
  const uint64_t cjk_cell = uint64_t{font->cjk_width} * font->cjk_height;
  return ascii_cell * kFontAsciiGlyphs + cjk_cell * (font->glyph_count - kFontAsciiGlyphs) + kStoreSlack;
}

// A block for the cells, left to be written whole: a mapping of its own,
// in huge pages where the kernel has them, so that filling it takes a
// handful of page faults instead of one per 4 KiB.
uint8_t* map_cells(size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
  madvise(p, bytes, MADV_HUGEPAGE);  // a hint; without it the block is in small pages
#endif
  return static_cast<uint8_t*>(p);
}

// Writes `run` bytes of `value` (0 or 0xFF) at `at` with 8-byte stores,
// and up to 32 bytes after them: the first 32 bytes are stored whatever
// the run's length, which spares the short runs (nearly all of them) a
// branch.
inline void store_run(uint8_t* at, uint32_t run, uint64_t value) {
  for (int k = 0; k < 32; k += 8) std::memcpy(at + k, &value, 8);
  for (uint32_t k = 32; k < run; k += 8) std::memcpy(at + k, &value, 8);
}

}  // namespace

int font_unpack(const uint8_t* table, size_t size, UnpackedFont* font) {
  *font = UnpackedFont{};
  if (table == nullptr || size < kHeaderBytes) {
    FT_LOGE_TEXT("font table truncated (%zu bytes)", size);
    return -1;
  }
  const uint32_t count = read_u32(table);
  font->ascii_width = read_u32(table + 4);
  font->ascii_height = read_u32(table + 8);
  font->cjk_width = read_u32(table + 12);
  font->cjk_height = read_u32(table + 16);
  if (count < static_cast<uint32_t>(kFontAsciiGlyphs) || count > kMaxGlyphs || font->ascii_width == 0 ||
      font->ascii_width > kMaxCell || font->ascii_height == 0 || font->ascii_height > kMaxCell ||
      font->cjk_width == 0 || font->cjk_width > kMaxCell || font->cjk_height == 0 || font->cjk_height > kMaxCell) {
    FT_LOGE_TEXT("font table header implausible (%u glyphs)", count);
    return -1;
  }
  const size_t stream_start = kHeaderBytes + 4 * static_cast<size_t>(count);
  if (size <= stream_start) {
    FT_LOGE_TEXT("font table truncated (%zu bytes, %u glyphs)", size, count);
    return -1;
  }
  const uint64_t ascii_cell = uint64_t{font->ascii_width} * font->ascii_height;
  const uint64_t cjk_cell = uint64_t{font->cjk_width} * font->cjk_height;
  const uint64_t ascii_total = ascii_cell * kFontAsciiGlyphs;
  const uint64_t total = ascii_total + cjk_cell * (count - kFontAsciiGlyphs);

  font->glyph_count = count;
  font->code_points = reinterpret_cast<const uint32_t*>(table + kHeaderBytes);
  // One block for all cells; each glyph's pointer is its cell in it. The
  // stream covers every byte of it (checked below), ink and blank.
  font->pixels = map_cells(cells_bytes(font));
  font->bitmaps = static_cast<uint8_t**>(std::calloc(count, sizeof(uint8_t*)));
  font->index = static_cast<uint64_t*>(std::calloc(count, sizeof(uint64_t)));
  if (!font->pixels || !font->bitmaps || !font->index) {
    FT_LOGE(1, "font unpack: out of memory");
    font_release(font);
    return -1;
  }
  for (uint32_t g = 0; g < count; ++g) {
    uint64_t at = g < static_cast<uint32_t>(kFontAsciiGlyphs) ? g * ascii_cell
                                                               : ascii_total + (g - kFontAsciiGlyphs) * cjk_cell;
    font->bitmaps[g] = font->pixels + at;
  }

  // Runs ignore glyph boundaries, and the cells lie back to back in glyph
  // order in the block, so the running pixel position is the offset into
  // the block.
  uint64_t p = 0;
  size_t i = stream_start;
  uint8_t* const cells = font->pixels;
  for (; i < size && table[i] != 0; ++i) {
    const uint32_t run = table[i] & 0x7F;
    if (p + run > total) {
      FT_LOGE_TEXT("font stream runs past the cells at byte %zu", i);
      font_release(font);
      return -1;
    }
    store_run(cells + p, run, 0 - static_cast<uint64_t>(table[i] >> 7));
    p += run;
  }
  if (i >= size || p != total) {
    FT_LOGE_TEXT("font stream %s: %llu of %llu pixels", i >= size ? "has no end byte" : "ends early",
                 static_cast<unsigned long long>(p), static_cast<unsigned long long>(total));
    font_release(font);
    return -1;
  }
  font->pixels_covered = p;

  // Index: (code point, glyph) pairs sorted; among equal code points the
  // lowest glyph comes first, as a search from glyph 0 would find it.
  for (uint32_t g = 0; g < count; ++g) {
    font->index[g] = uint64_t{read_u32(table + kHeaderBytes + 4 * g)} << 32 | g;
  }
  std::sort(font->index, font->index + count);
  font->index_count = count;
  return 0;
}

void font_release(UnpackedFont* font) {
  if (font->pixels) munmap(font->pixels, cells_bytes(font));
  std::free(font->bitmaps);
  std::free(font->index);
  *font = UnpackedFont{};
}

int font_find_glyph(const UnpackedFont* font, uint32_t code_point) {
  const uint64_t key = uint64_t{code_point} << 32;
  const uint64_t* begin = font->index;
  const uint64_t* end = begin + font->index_count;
  const uint64_t* it = std::lower_bound(begin, end, key);
  if (begin == nullptr || it == end || (*it >> 32) != code_point) return -1;
  return static_cast<int>(*it & 0xFFFFFFFFu);
}

int gr_font_init() {
  if (g_font_ready) return 0;
  if (font_unpack(gr_font_table, gr_font_table_size, &g_font) != 0) return -1;
  g_font_ready = true;
  return 0;
}

const UnpackedFont* gr_font() { return g_font_ready ? &g_font : nullptr; }

int utf8_decode(uint32_t* out, const char* s, int n) {
  const uint32_t c0 = static_cast<unsigned char>(s[0]);
  uint32_t v = c0;
  for (int k = 1; k <= 6; ++k) {
    const Utf8Row& row = kUtf8Rows[k - 1];
    if ((c0 & row.lead_mask) == row.lead_value) {
      const uint32_t cp = v & row.value_mask;
      if (cp < row.min_value) return -1;  // overlong form
      *out = cp;
      return k;
    }
    if (k == 6) break;  // no longer form to read another byte for
    if (k >= n) return 0;
    const uint32_t b = static_cast<unsigned char>(s[k]);
    if (b < 0x80 || b > 0xBF) return -1;
    v = (v << 6) | (b - 0x80);
  }
  return -1;  // 0xFE, 0xFF or a continuation byte in lead position
}
