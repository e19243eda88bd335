// The drawing surface and its primitives: the draw state, fills, points,
// blits, the frame flip and start-up of the whole graphics layer.
//
// Every primitive writes straight into gr_draw's pixel memory; there is no
// clipping region. A rectangle that does not lie wholly on the surface is
// dropped, and so is a point off it, so nothing is ever written outside
// the pixel memory whatever the caller passes.
#include "graphics/graphics.h"

#include <cstdio>
#include <cstring>

#include "base/log.h"

GrColor gr_current_color = {255, 255, 255, 255};
DrawSurface* gr_draw = nullptr;
DisplayBackend* gr_backend = nullptr;
int32_t gr_x_offset = 0;
int32_t gr_y_offset = 0;
int32_t gr_direct_draw = 0;

namespace {

inline uint8_t blend(unsigned c, unsigned d, unsigned w) {
  return static_cast<uint8_t>((c * w + d * (255 - w)) / 255);
}

inline uint8_t* pixel_at(DrawSurface* s, int x, int y) {
  return s->data + static_cast<ptrdiff_t>(y) * s->stride + static_cast<ptrdiff_t>(x) * 4;
}

// Sets bytes 0-2 of `n` pixels from `px` to the colour and keeps each
// pixel's byte 3: four pixels at a time, as one masked store of 16 bytes,
// then the rest one by one.
void fill_row_opaque(uint8_t* px, int n, const GrColor& c) {
  using Quad = uint32_t __attribute__((vector_size(16)));
  const uint8_t colour_bytes[4] = {c.r, c.g, c.b, 0};
  const uint8_t keep_bytes[4] = {0, 0, 0, 0xff};
  uint32_t colour, keep;
  std::memcpy(&colour, colour_bytes, 4);
  std::memcpy(&keep, keep_bytes, 4);
  const Quad colours = {colour, colour, colour, colour};
  const Quad kept = {keep, keep, keep, keep};
  int x = 0;
  for (; x + 4 <= n; x += 4, px += 16) {
    Quad q;
    std::memcpy(&q, px, sizeof q);
    q = (q & kept) | colours;
    std::memcpy(px, &q, sizeof q);
  }
  for (; x < n; ++x, px += 4) {
    px[0] = c.r;
    px[1] = c.g;
    px[2] = c.b;
  }
}

}  // namespace

bool gr_surface_usable(const DrawSurface* s) {
  if (s == nullptr || s->data == nullptr) return false;
  if (s->bytes_per_pixel != 4) {
    FT_LOGE_TEXT("mmitest display refused: %d bits per pixel, only 32 are drawn", s->bytes_per_pixel * 8);
    return false;
  }
  if (s->width <= 0 || s->height <= 0 || s->stride < s->width * 4) {
    FT_LOGE_TEXT("mmitest display refused: %d x %d with stride %d", s->width, s->height, s->stride);
    return false;
  }
  return true;
}

int gr_init() {
  if (gr_font_init() != 0) {
    FT_LOGE_TEXT("mmitest font unpack failed");
    return -1;
  }
  DrawSurface* surface = nullptr;
  DisplayBackend* backend = nullptr;
  AdfBackend* adf = adf_backend_new();
  if (adf != nullptr) {
    backend = &adf->base;
    surface = backend->init(backend);
    if (surface != nullptr && !gr_surface_usable(surface)) surface = nullptr;
    if (surface == nullptr) {
      backend->exit(backend);
      backend = nullptr;
    }
  }
  if (surface == nullptr) {
    backend = fb_backend();
    surface = backend->init(backend);
    if (surface != nullptr && !gr_surface_usable(surface)) {
      backend->exit(backend);
      surface = nullptr;
    }
    if (surface == nullptr) return -1;
  }
  gr_backend = backend;
  gr_draw = surface;
  gr_x_offset = 0;
  gr_y_offset = 0;
  return 0;
}

void gr_color(int r, int g, int b, int a) {
  gr_current_color = {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b),
                      static_cast<uint8_t>(a)};
}

void gr_clear() {
  DrawSurface* s = gr_draw;
  if (s == nullptr) return;
  const GrColor c = gr_current_color;
  if (c.r == c.g && c.g == c.b) {
    std::memset(s->data, c.r, static_cast<size_t>(s->height) * s->stride);
    return;
  }
  for (int y = 0; y < s->height; ++y) {
    uint8_t* px = pixel_at(s, 0, y);
    for (int x = 0; x < s->width; ++x, px += 4) {
      px[0] = c.r;
      px[1] = c.g;
      px[2] = c.b;
    }
  }
}

void gr_fill(int x1, int y1, int x2, int y2) {
  DrawSurface* s = gr_draw;
  if (s == nullptr) return;
  x1 += gr_x_offset;
  x2 += gr_x_offset;
  y1 += gr_y_offset;
  y2 += gr_y_offset;
  if (x1 < 0 || x1 >= s->width || y1 < 0 || y1 >= s->height || x2 < 1 || x2 > s->width || y2 < 1 ||
      y2 > s->height)
    return;
  const GrColor c = gr_current_color;
  if (c.a == 0) return;
  for (int y = y1; y < y2; ++y) {
    uint8_t* px = pixel_at(s, x1, y);
    if (c.a == 255) {
      fill_row_opaque(px, x2 - x1, c);
    } else {
      for (int x = x1; x < x2; ++x, px += 4) {
        px[0] = blend(c.r, px[0], c.a);
        px[1] = blend(c.g, px[1], c.a);
        px[2] = blend(c.b, px[2], c.a);
      }
    }
  }
}

void gr_draw_point(int x, int y) {
  DrawSurface* s = gr_draw;
  if (s == nullptr) return;
  x += gr_x_offset;
  y += gr_y_offset;
  // Off the surface: ignored, as gr_fill ignores rectangles that do not fit.
  if (x < 0 || x >= s->width || y < 0 || y >= s->height) return;
  const GrColor c = gr_current_color;
  if (c.a == 0) return;
  uint8_t* px = pixel_at(s, x, y);
  if (c.a == 255) {
    px[0] = c.r;
    px[1] = c.g;
    px[2] = c.b;
  } else {
    px[0] = blend(c.r, px[0], c.a);
    px[1] = blend(c.g, px[1], c.a);
    px[2] = blend(c.b, px[2], c.a);
  }
}

void gr_blit(DrawSurface* source, int sx, int sy, int w, int h, int dx, int dy) {
  DrawSurface* s = gr_draw;
  if (source == nullptr || s == nullptr) return;
  if (source->bytes_per_pixel != s->bytes_per_pixel) {
    std::printf("gr_blit: source has wrong format\n");
    return;
  }
  dx += gr_x_offset;
  dy += gr_y_offset;
  if (dx < 0 || dx >= s->width || dy < 0 || dy >= s->height || w < 1 || h < 1 || dx + w < 1 ||
      dx + w > s->width || dy + h < 1 || dy + h > s->height)
    return;
  const int bpp = s->bytes_per_pixel;
  const uint8_t* from = source->data + static_cast<ptrdiff_t>(sy) * source->stride + static_cast<ptrdiff_t>(sx) * bpp;
  uint8_t* to = s->data + static_cast<ptrdiff_t>(dy) * s->stride + static_cast<ptrdiff_t>(dx) * bpp;
  for (int r = 0; r < h; ++r) {
    std::memcpy(to, from, static_cast<size_t>(w) * bpp);
    from += source->stride;
    to += s->stride;
  }
}

int gr_surface_width(DrawSurface* s) { return s ? s->width : 0; }
int gr_surface_height(DrawSurface* s) { return s ? s->height : 0; }
int gr_fb_width() { return gr_draw ? gr_draw->width - 2 * gr_x_offset : 0; }
int gr_fb_height() { return gr_draw ? gr_draw->height - 2 * gr_y_offset : 0; }

void gr_flip() {
  if (gr_backend == nullptr || gr_draw == nullptr) return;
  DrawSurface* drawn = gr_draw;
  DrawSurface* next = gr_backend->flip(gr_backend);
  if (next == nullptr) return;  // keep drawing where we were
  gr_draw = next;
  if (gr_direct_draw) return;
  if (next != drawn && next->data != drawn->data) {
    // Both buffers come from the same backend with one geometry; copy no
    // more than the smaller of the two should they ever differ.
    size_t a = static_cast<size_t>(drawn->height) * drawn->stride;
    size_t b = static_cast<size_t>(next->height) * next->stride;
    std::memcpy(next->data, drawn->data, a < b ? a : b);
  }
}

void gr_set_direct_draw(int on) { gr_direct_draw = on; }
DisplayBackend* gr_get_backend() { return gr_backend; }
DrawSurface* gr_get_draw_surface() { return gr_draw; }
