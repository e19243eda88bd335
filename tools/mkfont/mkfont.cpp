// mkfont: generates the program's built-in bitmap font at build time.
//
// The font holds the 95 printable ASCII characters in 18 x 35 cells and the
// 7445 characters of GB2312, in GB2312 code order, in 29 x 35 cells. The
// ASCII shapes come from DejaVu Sans Mono, the GB2312 shapes from the
// Simplified Chinese face of Noto Sans CJK; both are rendered by FreeType,
// made two-level (ink or background), and placed on one common baseline
// inside their cells. The code points come from glibc's GB2312 converter.
//
// The output is a C++ source file defining gr_font_table, the stored table
// the program unpacks at start-up (little-endian):
//   glyph count, ASCII cell width, ASCII cell height, CJK cell width,
//   CJK cell height (5 x u32), one u32 code point per glyph, then the
//   coverage of every cell, row by row, run-length coded one byte per run
//   (bit 7 ink, bits 0-6 length 1..127), ended by a 0 byte.
//
// The build fails (exit status 1, one clear line) when a font file is
// missing, a face or a glyph is absent, or the table would differ from the
// known layout (count, order of the telling rows, unique code points, the
// pixels covered).
//
// usage: mkfont --cjk FILE --ascii FILE --out FILE.cpp [--bin FILE]

#include <ft2build.h>
#include FT_FREETYPE_H

#include <iconv.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int kAsciiGlyphs = 95;
constexpr int kGb2312Glyphs = 7445;
constexpr int kGlyphCount = kAsciiGlyphs + kGb2312Glyphs;
constexpr int kAsciiWidth = 18;
constexpr int kAsciiHeight = 35;
constexpr int kCjkWidth = 29;
constexpr int kCjkHeight = 35;
constexpr uint64_t kPixelsCovered = 7616525;

// Rows of the cell above the baseline; the rest (35 - 28 = 7) take the
// descenders. Both classes share it so that mixed text lines up.
constexpr int kBaseline = 28;
// Pixel sizes (em) of the two faces: the ideographs fill about 26 of the 29
// columns, DejaVu Sans Mono advances 17 of the 18.
constexpr int kCjkPixels = 27;
constexpr int kAsciiPixels = 28;
// Coverage from which an anti-aliased pixel counts as ink.
constexpr int kInkThreshold = 100;

struct Telling {
  int glyph;
  uint32_t code_point;
};
// Positions whose code points pin the GB2312 order and mapping down.
constexpr Telling kTellingRows[] = {
    {0, 0x0020},   {94, 0x007E},  {95, 0x3000},  {96, 0x3001},   {97, 0x3002},
    {98, 0x30FB},  {99, 0x02C9},  {104, 0x2015}, {105, 0xFF5E},  {777, 0x554A},
    {7539, 0x9F44},
};

[[noreturn]] void fail(const char* fmt, const std::string& a = "", const std::string& b = "") {
  std::fprintf(stderr, "mkfont: ");
  std::fprintf(stderr, fmt, a.c_str(), b.c_str());
  std::fprintf(stderr, "\n");
  std::exit(1);
}

// GB2312 in code order (rows 0xA1-0xF7, cells 0xA1-0xFE), unassigned
// positions skipped, as Unicode code points.
std::vector<uint32_t> gb2312_code_points() {
  iconv_t cd = iconv_open("UTF-32LE", "GB2312");
  if (cd == reinterpret_cast<iconv_t>(-1)) fail("glibc has no GB2312 converter (iconv_open: %s)", std::strerror(errno));
  std::vector<uint32_t> out;
  for (int row = 0xA1; row <= 0xF7; ++row) {
    for (int cell = 0xA1; cell <= 0xFE; ++cell) {
      char in[2] = {static_cast<char>(row), static_cast<char>(cell)};
      unsigned char u[8];
      char* ip = in;
      char* op = reinterpret_cast<char*>(u);
      size_t il = 2, ol = sizeof u;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0 || ol != 4) continue;
      out.push_back(u[0] | u[1] << 8 | u[2] << 16 | static_cast<uint32_t>(u[3]) << 24);
    }
  }
  iconv_close(cd);
  return out;
}

void need_file(const std::string& path, const char* package) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    fail("font file %s is missing (install the Debian package %s)", path, package);
}

FT_Face open_face(FT_Library lib, const std::string& path, const char* family) {
  FT_Face face;
  if (FT_New_Face(lib, path.c_str(), 0, &face) != 0) fail("cannot read font file %s", path);
  long faces = face->num_faces;
  for (long i = 0; i < faces; ++i) {
    if (i > 0 && FT_New_Face(lib, path.c_str(), i, &face) != 0) fail("cannot read a face of %s", path);
    // The upright regular weight ("Regular", or "Book" in DejaVu's naming).
    if (face->family_name && std::strcmp(face->family_name, family) == 0 &&
        (face->style_flags & (FT_STYLE_FLAG_BOLD | FT_STYLE_FLAG_ITALIC)) == 0)
      return face;
    FT_Done_Face(face);
  }
  fail("font file %s has no face \"%s\"", path, family);
}

struct Placement {
  int shifted = 0;  // glyphs moved to keep their ink inside the cell
  int clipped = 0;  // glyphs larger than their cell
};

// Renders one glyph two-level into a w x h cell: on the common baseline,
// centred on its advance; ink that would leave the cell moves it back in.
void render(FT_Face face, uint32_t cp, int w, int h, uint8_t* cell, Placement* stats) {
  std::memset(cell, 0, static_cast<size_t>(w) * h);
  FT_UInt gi = FT_Get_Char_Index(face, cp);
  char cps[16];
  std::snprintf(cps, sizeof cps, "U+%04X", cp);
  if (gi == 0) fail("face %s has no glyph for %s", face->family_name, cps);
  if (FT_Load_Glyph(face, gi, FT_LOAD_DEFAULT) != 0 || FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0)
    fail("cannot render %s from %s", cps, face->family_name);
  const FT_GlyphSlot g = face->glyph;
  const FT_Bitmap& bm = g->bitmap;
  // Ink extent of the bitmap after thresholding.
  int top = -1, bottom = -1, left = 1 << 30, right = -1;
  for (unsigned r = 0; r < bm.rows; ++r)
    for (unsigned c = 0; c < bm.width; ++c)
      if (bm.buffer[r * bm.pitch + c] >= kInkThreshold) {
        if (top < 0) top = static_cast<int>(r);
        bottom = static_cast<int>(r);
        left = std::min(left, static_cast<int>(c));
        right = std::max(right, static_cast<int>(c));
      }
  if (top < 0) return;  // a space
  int advance = static_cast<int>((g->advance.x + 32) >> 6);
  int x0 = (w - advance) / 2 + g->bitmap_left;
  int y0 = kBaseline - g->bitmap_top;
  int dx = 0, dy = 0;
  if (x0 + left < 0) dx = -(x0 + left);
  if (x0 + right + dx >= w) dx = w - 1 - (x0 + right);
  if (y0 + top < 0) dy = -(y0 + top);
  if (y0 + bottom + dy >= h) dy = h - 1 - (y0 + bottom);
  if (right - left >= w || bottom - top >= h) {
    ++stats->clipped;
    dx = (right - left >= w) ? -(x0 + left) : dx;
    dy = (bottom - top >= h) ? -(y0 + top) : dy;
  } else if (dx != 0 || dy != 0) {
    ++stats->shifted;
  }
  for (unsigned r = 0; r < bm.rows; ++r) {
    int y = y0 + dy + static_cast<int>(r);
    if (y < 0 || y >= h) continue;
    for (unsigned c = 0; c < bm.width; ++c) {
      int x = x0 + dx + static_cast<int>(c);
      if (x < 0 || x >= w) continue;
      if (bm.buffer[r * bm.pitch + c] >= kInkThreshold) cell[y * w + x] = 255;
    }
  }
}

void put_u32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

int main(int argc, char** argv) {
  std::string cjk_path, ascii_path, out_path, bin_path;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k == "--cjk") cjk_path = argv[i + 1];
    else if (k == "--ascii") ascii_path = argv[i + 1];
    else if (k == "--out") out_path = argv[i + 1];
    else if (k == "--bin") bin_path = argv[i + 1];
    else fail("unknown option %s", k);
  }
  if (cjk_path.empty() || ascii_path.empty() || out_path.empty())
    fail("usage: mkfont --cjk FILE --ascii FILE --out FILE.cpp [--bin FILE]%s", "");
  need_file(cjk_path, "fonts-noto-cjk");
  need_file(ascii_path, "fonts-dejavu-core");

  // Code points, checked against the known layout before any rendering.
  std::vector<uint32_t> cps;
  for (uint32_t c = 0x20; c <= 0x7E; ++c) cps.push_back(c);
  std::vector<uint32_t> gb = gb2312_code_points();
  if (gb.size() != kGb2312Glyphs)
    fail("GB2312 converter gave %s characters, expected %s", std::to_string(gb.size()), std::to_string(kGb2312Glyphs));
  cps.insert(cps.end(), gb.begin(), gb.end());
  for (const Telling& t : kTellingRows) {
    if (cps[t.glyph] != t.code_point) {
      char got[64], want[64];
      std::snprintf(got, sizeof got, "glyph %d is U+%04X", t.glyph, cps[t.glyph]);
      std::snprintf(want, sizeof want, "U+%04X", t.code_point);
      fail("code point table differs: %s, expected %s", got, want);
    }
  }
  if (std::set<uint32_t>(cps.begin(), cps.end()).size() != cps.size()) fail("code point table has a duplicate%s", "");

  FT_Library lib;
  if (FT_Init_FreeType(&lib) != 0) fail("cannot start FreeType%s", "");
  FT_Face cjk = open_face(lib, cjk_path, "Noto Sans CJK SC");
  FT_Face ascii = open_face(lib, ascii_path, "DejaVu Sans Mono");
  FT_Set_Pixel_Sizes(cjk, 0, kCjkPixels);
  FT_Set_Pixel_Sizes(ascii, 0, kAsciiPixels);

  std::vector<uint8_t> table;
  put_u32(&table, kGlyphCount);
  put_u32(&table, kAsciiWidth);
  put_u32(&table, kAsciiHeight);
  put_u32(&table, kCjkWidth);
  put_u32(&table, kCjkHeight);
  for (uint32_t c : cps) put_u32(&table, c);

  // One run-length stream over all cells; runs cross glyph boundaries.
  Placement stats;
  uint64_t pixels = 0;
  int run_value = -1, run_length = 0;
  auto flush = [&]() {
    if (run_length > 0) table.push_back(static_cast<uint8_t>((run_value ? 0x80 : 0) | run_length));
    run_length = 0;
  };
  std::vector<uint8_t> cell(kCjkWidth * kCjkHeight);
  for (int i = 0; i < kGlyphCount; ++i) {
    bool is_ascii = i < kAsciiGlyphs;
    int w = is_ascii ? kAsciiWidth : kCjkWidth;
    int h = is_ascii ? kAsciiHeight : kCjkHeight;
    render(is_ascii ? ascii : cjk, cps[i], w, h, cell.data(), &stats);
    for (int p = 0; p < w * h; ++p) {
      int v = cell[p] ? 1 : 0;
      if (v != run_value || run_length == 127) {
        flush();
        run_value = v;
      }
      ++run_length;
      ++pixels;
    }
  }
  flush();
  table.push_back(0);
  if (pixels != kPixelsCovered)
    fail("stream covers %s pixels, expected %s", std::to_string(pixels), std::to_string(kPixelsCovered));
  std::fprintf(stderr, "mkfont: %d glyphs, %zu bytes (%d moved into their cell, %d larger than it)\n", kGlyphCount,
               table.size(), stats.shifted, stats.clipped);

  std::string tmp = out_path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "w");
  if (!f) fail("cannot write %s: %s", tmp, std::strerror(errno));
  std::fprintf(f,
               "// Generated by tools/mkfont from Noto Sans CJK SC and DejaVu Sans Mono\n"
               "// (licences in LICENSES/). Do not edit.\n"
               "#include <cstddef>\n#include <cstdint>\n\n"
               "extern const uint8_t gr_font_table[];\nextern const size_t gr_font_table_size;\n\n"
               "alignas(4) const uint8_t gr_font_table[%zu] = {\n",
               table.size());
  for (size_t i = 0; i < table.size(); ++i) std::fprintf(f, "%u,%s", table[i], (i % 24 == 23) ? "\n" : "");
  std::fprintf(f, "};\nconst size_t gr_font_table_size = %zu;\n", table.size());
  if (std::fclose(f) != 0) fail("cannot write %s: %s", tmp, std::strerror(errno));
  if (std::rename(tmp.c_str(), out_path.c_str()) != 0) fail("cannot write %s: %s", out_path, std::strerror(errno));
  if (!bin_path.empty()) {
    FILE* b = std::fopen(bin_path.c_str(), "wb");
    if (!b || std::fwrite(table.data(), 1, table.size(), b) != table.size() || std::fclose(b) != 0)
      fail("cannot write %s%s", bin_path);
  }
  FT_Done_Face(cjk);
  FT_Done_Face(ascii);
  FT_Done_FreeType(lib);
  return 0;
}
