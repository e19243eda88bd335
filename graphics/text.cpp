// Text drawing: UTF-8 strings in the current colour with the unpacked
// built-in font, one fixed-size cell per character, no wrapping or kerning.
// A cell that would not lie wholly on the surface is left out (its room is
// kept), so a caller's layout can never write outside the pixel memory.
#include <cstring>

#include "graphics/graphics.h"

void gr_font_size(int* cjk_width, int* cjk_height, int* ascii_width, int* ascii_height) {
  const UnpackedFont* f = gr_font();
  // The header values; before the unpack, those the table is built with.
  *cjk_width = f ? static_cast<int>(f->cjk_width) : 29;
  *cjk_height = f ? static_cast<int>(f->cjk_height) : 35;
  *ascii_width = f ? static_cast<int>(f->ascii_width) : 18;
  *ascii_height = f ? static_cast<int>(f->ascii_height) : 35;
}

// The cell width gr_text gives the glyph of code point cp.
static int cell_width(const UnpackedFont* f, uint32_t cp) {
  int g = font_find_glyph(f, cp);
  if (g < 0) g = 0;  // no glyph: a space
  return static_cast<int>(g < kFontAsciiGlyphs ? f->ascii_width : f->cjk_width);
}

int gr_text_fit(const char* s, int length, int max_width) {
  const UnpackedFont* f = gr_font();
  if (s == nullptr || length <= 0) return 0;
  int used = 0;
  int width = 0;
  bool took_glyph = false;
  while (used < length) {
    if (static_cast<unsigned char>(s[used]) < 0x20) {
      ++used;  // control characters take no room
      continue;
    }
    uint32_t cp = 0;
    const int n = utf8_decode(&cp, s + used, length - used);
    if (n < 1) return length;  // the rest draws nothing
    const int w = f ? cell_width(f, cp) : (cp < 0x80 ? 18 : 29);
    if (took_glyph && width + w > max_width) break;
    width += w;
    used += n;
    took_glyph = true;
  }
  return used;
}

void gr_text(int x, int y, const char* s) {
  const UnpackedFont* f = gr_font();
  if (f == nullptr || s == nullptr || *s == 0) return;
  DrawSurface* d = gr_draw;
  x += gr_x_offset;
  const int top = y + gr_y_offset - static_cast<int>(f->cjk_height);
  const GrColor c = gr_current_color;
  int left = static_cast<int>(std::strlen(s));
  while (true) {
    while (left > 0 && static_cast<unsigned char>(*s) < 0x20 && *s != 0) {
      ++s;  // control characters draw nothing and take no room
      --left;
    }
    if (left == 0) return;
    uint32_t cp = 0;
    const int used = utf8_decode(&cp, s, left);
    if (used < 1) return;  // malformed or cut-off sequence ends the string
    int g = font_find_glyph(f, cp);
    if (g < 0) g = 0;  // no glyph: a space
    const bool ascii = g < kFontAsciiGlyphs;  // as cell_width decides
    const int w = static_cast<int>(ascii ? f->ascii_width : f->cjk_width);
    const int h = static_cast<int>(ascii ? f->ascii_height : f->cjk_height);
    // A cell that does not lie wholly on the surface is not drawn: nothing
    // may be written outside the pixel memory.
    if (d != nullptr && x >= 0 && top >= 0 && x + w <= d->width && top + h <= d->height && c.a != 0) {
      const uint8_t* cov = f->bitmaps[g];
      for (int r = 0; r < h; ++r) {
        uint8_t* px = d->data + static_cast<ptrdiff_t>(top + r) * d->stride + static_cast<ptrdiff_t>(x) * 4;
        for (int col = 0; col < w; ++col, px += 4) {
          unsigned k = cov[r * w + col];
          if (c.a != 255) k = c.a * k / 255;
          if (k == 0) continue;
          if (k == 255) {
            px[0] = c.r;
            px[1] = c.g;
            px[2] = c.b;
          } else {
            px[0] = static_cast<uint8_t>((c.r * k + px[0] * (255 - k)) / 255);
            px[1] = static_cast<uint8_t>((c.g * k + px[1] * (255 - k)) / 255);
            px[2] = static_cast<uint8_t>((c.b * k + px[2] * (255 - k)) / 255);
          }
        }
      }
    }
    x += w;
    s += used;
    left -= used;
  }
}
