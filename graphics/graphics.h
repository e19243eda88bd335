// The graphics and input layer: one software drawing surface that belongs
// to the display, the primitives and the text renderer that draw into it,
// the two display backends (ADF first, the framebuffer device second) that
// present it, and the reader that merges every kernel input device into one
// stream of events.
//
// Everything here is process-wide and unguarded: at most one screen is
// active at a time and its threads draw separate areas. gr_init must have
// succeeded before any primitive is called.
//
// Pixels are 4 bytes: byte 0 red, byte 1 green, byte 2 blue; byte 3 is
// never written by the colour primitives (gr_clear with a grey is the one
// exception). Coordinates are pixels from the top left, y downwards.
#pragma once

#include <linux/input.h>

#include <cstddef>
#include <cstdint>

// One block of pixel memory. The field order and sizes are fixed: the
// record is handed to the camera module, which reads it as four 32-bit
// integers followed by a pointer.
struct DrawSurface {
  int32_t width;            // pixels per row
  int32_t height;           // rows
  int32_t stride;           // bytes from one row's start to the next
  int32_t bytes_per_pixel;  // 4 for everything the primitives draw into
  uint8_t* data;            // first byte of row 0
};
// The camera module takes the record as the program lays it out.
static_assert(sizeof(void*) != 4 || sizeof(DrawSurface) == 20, "the surface record is 20 bytes on the phone");

// A display backend: four operations, in this order, each taking the
// record itself. A backend's own state follows them in the same record.
// The order is part of the interface with the camera module.
struct DisplayBackend {
  // Opens the display; returns the first surface to draw into, or nullptr.
  DrawSurface* (*init)(DisplayBackend* self);
  // Presents the surface just drawn; returns the surface for the next frame
  // (possibly the same one).
  DrawSurface* (*flip)(DisplayBackend* self);
  // Switches the display off (on != 0) or on.
  void (*blank)(DisplayBackend* self, int on);
  // Releases everything the backend holds.
  void (*exit)(DisplayBackend* self);
};

// ---- draw state (process-wide, no lock) ----------------------------------

struct GrColor {
  uint8_t r, g, b, a;
};

extern GrColor gr_current_color;      // opaque white until gr_color
extern DrawSurface* gr_draw;          // the surface being drawn
extern DisplayBackend* gr_backend;    // the backend presenting gr_draw
extern int32_t gr_x_offset;           // added to every x; 0 after gr_init
extern int32_t gr_y_offset;           // added to every y; 0 after gr_init
extern int32_t gr_direct_draw;        // non-zero: flips keep the shown buffer

// ---- surface and primitives ----------------------------------------------

// Unpacks the font, then opens the ADF backend or, failing that, the
// framebuffer backend. 0 on success, -1 when no display surface was found
// (or the font could not be unpacked). A display whose pixels are not
// 4 bytes is refused, with a log line.
int gr_init();
void gr_color(int r, int g, int b, int a);
// Fills the whole surface, ignoring offsets and alpha.
void gr_clear();
// Fills x1 <= x < x2, y1 <= y < y2, blended; dropped unless wholly on the
// surface.
void gr_fill(int x1, int y1, int x2, int y2);
// Sets one pixel, blended; a point off the surface is ignored.
void gr_draw_point(int x, int y);
// Copies w x h pixels at (sx, sy) of source to (dx, dy), unblended.
void gr_blit(DrawSurface* source, int sx, int sy, int w, int h, int dx, int dy);
int gr_surface_width(DrawSurface* s);
int gr_surface_height(DrawSurface* s);
int gr_fb_width();
int gr_fb_height();
// Presents the frame; unless direct draw is on, the next surface starts as
// a copy of the frame just shown.
void gr_flip();
void gr_set_direct_draw(int on);
DisplayBackend* gr_get_backend();
DrawSurface* gr_get_draw_surface();

// Checks that a surface a backend handed out is one the primitives can
// draw: 4 bytes per pixel, positive size, rows wide enough. Logs why not.
bool gr_surface_usable(const DrawSurface* s);

// ---- font and text -------------------------------------------------------

// Decodes the UTF-8 character at s, looking at no more than n bytes.
// Returns the bytes used (1-6) and stores the code point; 0 when the n
// bytes end inside a sequence; negative for a malformed sequence (*out is
// then left alone).
int utf8_decode(uint32_t* out, const char* s, int n);
// Draws s in the current colour; x is the left edge of the first cell, y
// the row just below the cells (cells cover rows y-35 .. y-1). A cell that
// would not lie wholly on the surface is not drawn (its room is kept).
void gr_text(int x, int y, const char* s);
// The length in bytes of the longest start of s (at most `length` bytes)
// whose cells gr_text lays within `max_width` pixels, walking s as gr_text
// does: control characters take no room, a glyph its cell width, and a
// malformed or cut-off sequence ends the text (the rest draws nothing, so
// it is all counted in). At least one character is taken when s is not
// empty, so a caller cutting lines always moves on.
int gr_text_fit(const char* s, int length, int max_width);
// Stores the cell sizes: CJK width and height, ASCII width and height.
void gr_font_size(int* cjk_width, int* cjk_height, int* ascii_width, int* ascii_height);

// Glyph classes: the first 95 glyphs (U+0020..U+007E) have ASCII cells, the
// rest CJK cells.
constexpr int kFontAsciiGlyphs = 95;

// The font's stored table (generated at build time), little-endian:
// glyph count, ASCII cell width and height, CJK cell width and height,
// the code point of each glyph, then the run-length stream ended by 0.
extern const uint8_t gr_font_table[];
extern const size_t gr_font_table_size;

// The unpacked font: one zero-initialised coverage bitmap per glyph, row by
// row, plus an index from code point to glyph built once.
struct UnpackedFont {
  uint32_t glyph_count;
  uint32_t ascii_width, ascii_height;
  uint32_t cjk_width, cjk_height;
  const uint32_t* code_points;  // glyph_count entries, in the table
  uint8_t** bitmaps;            // glyph_count pointers
  uint8_t* pixels;              // the block the bitmaps point into
  uint64_t* index;              // (code point << 32 | glyph), sorted
  uint32_t index_count;
  uint64_t pixels_covered;      // pixels the stream filled
};

// Unpacks a table of the stored format into font. Returns 0, or -1 (with a
// log line) when the table is truncated, its header is implausible, or its
// stream does not cover exactly the cells. Nothing outside the bitmaps is
// ever written. font_release frees what an unpack allocated.
int font_unpack(const uint8_t* table, size_t size, UnpackedFont* font);
void font_release(UnpackedFont* font);
// The glyph for a code point: the lowest-numbered glyph with that code
// point, or -1.
int font_find_glyph(const UnpackedFont* font, uint32_t code_point);
// The font gr_init unpacked (nullptr before).
const UnpackedFont* gr_font();
// Unpacks the built-in table once; gr_init's first step. 0 or -1.
int gr_font_init();

// ---- display backends ----------------------------------------------------

// The ADF pixel format "RX24" (32 bits per pixel) and the 16-bit "RG16".
constexpr uint32_t kAdfFormatRX24 = 0x34325852u;
constexpr uint32_t kAdfFormatRG16 = 0x36314752u;

struct AdfBuffer {
  DrawSurface surface;
  int fd;           // buffer descriptor from the kernel
  uint32_t offset;  // byte offset of the buffer in fd
  uint32_t pitch;   // bytes per row as allocated (also the stride)
};

struct AdfBackend {
  DisplayBackend base;  // adf_init, adf_backend_flip, adf_backend_blank, adf_backend_exit
  int intf_fd;          // opened interface, -1 until one is opened
  uint32_t eng_id;      // overlay engine used for posting
  uint32_t format;      // always "RX24"
  uint32_t current_surface;
  uint32_t n_surfaces;  // 1 or 2 once working
  AdfBuffer surfaces[2];
};

AdfBackend* adf_backend_new();
DrawSurface* adf_init(DisplayBackend* backend);
DrawSurface* adf_backend_flip(DisplayBackend* backend);
void adf_backend_blank(DisplayBackend* backend, int on);
void adf_backend_exit(DisplayBackend* backend);

// The framebuffer backend is one static record.
DisplayBackend* fb_backend();
DrawSurface* fb_backend_init(DisplayBackend* backend);
DrawSurface* fb_backend_flip(DisplayBackend* backend);
void fb_backend_blank(DisplayBackend* backend, int on);
void fb_backend_exit(DisplayBackend* backend);
// Pans the display to buffer n (0 or 1) in double-buffer mode.
void fb_show_buffer(int n);

// ---- input events --------------------------------------------------------

// At most this many event devices are served.
constexpr int kMaxInputDevices = 16;

// Opens every /dev/input/event* device present (up to 16, directory
// order). Always returns 0.
int ev_init();
// Fills ev with the next whole event record and returns the descriptor of
// its device; -1 when dont_wait is set and nothing is ready (ev untouched).
// A device that has hung up or reports an error without being readable is
// dropped from the table and closed.
int ev_get_input(input_event* ev, int dont_wait);
// The number of devices being served.
int ev_device_count();
