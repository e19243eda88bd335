// The drawing helpers every test screen is built from: the title bar,
// wrapped text rows in a colour of a small palette, cleared rows and cells
// for values that change, the bottom bar with the pass, middle and fail
// buttons, and straight lines.
//
// These draw into the drawing surface only and take no lock; the caller
// presents the frame with gr_flip once it is complete. Text row r (r >= 2)
// has its cells' bottom at char_height * (r - 1) + 69; column c starts at
// x = 18 * c.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "graphics/graphics.h"
#include "ui/ui.h"
#include "ui/ui_internal.h"

static constexpr int kBarHeight = 70;
static constexpr int kColumnWidth = 18;
static constexpr int kLineBufferSize = 256;

struct Rgb {
  int r, g, b;
};

static constexpr Rgb kWhite{255, 255, 255};
static constexpr Rgb kBackground{33, 16, 28};

static void set_rgb(const Rgb& c) { gr_color(c.r, c.g, c.b, 255); }

void ui_set_color(int n) {
  switch (n) {
    case UI_COLOR_WHITE:
    case 7:  // a second white
      set_rgb(kWhite);
      break;
    case UI_COLOR_RED:
      set_rgb({255, 0, 0});
      break;
    case UI_COLOR_BLUE:
      set_rgb({0, 0, 255});
      break;
    case UI_COLOR_GREEN:
      set_rgb({0, 255, 0});
      break;
    case UI_COLOR_YELLOW:
      set_rgb({255, 255, 0});
      break;
    case UI_COLOR_BACKGROUND:
      set_rgb(kBackground);
      break;
    case UI_COLOR_TITLE_BAR:
      set_rgb({62, 30, 51});
      break;
    case UI_COLOR_TITLE_TEXT:
      set_rgb({235, 214, 228});
      break;
    case UI_COLOR_HIGHLIGHT:
      set_rgb({201, 143, 182});
      break;
    case UI_COLOR_SELECTED_TEXT:
      set_rgb({17, 9, 14});
      break;
    default:
      set_rgb({0, 0, 0});
      break;
  }
}

void ui_show_title(const char* text) {
  ui_set_color(UI_COLOR_TITLE_BAR);
  gr_fill(0, 0, gr_fb_width(), kBarHeight);
  ui_set_color(UI_COLOR_TITLE_TEXT);
  gr_text(0, 35 + char_height / 2, text);
}

// Bytes taken by the character whose lead byte is c: a lead byte with its
// two top bits set is followed by as many bytes as it has further leading
// one bits.
static int utf8_char_bytes(unsigned char c) {
  if ((c & 0xc0) != 0xc0) return 1;
  int n = 1;
  for (unsigned char bit = 0x40; (c & bit) != 0; bit >>= 1) ++n;
  return n;
}

int utf8_prefix_bytes(const char* text, int n) {
  if (n <= 0 || text == nullptr || text[0] == '\0') return 0;
  int bytes = 0;
  for (int chars = 0; chars < n && text[bytes] != '\0'; ++chars) {
    int step = utf8_char_bytes(static_cast<unsigned char>(text[bytes]));
    // A sequence cut short by the terminator ends the walk at it.
    for (int k = 0; k < step && text[bytes] != '\0'; ++k) ++bytes;
  }
  return bytes;
}

// Characters of text, walked as utf8_prefix_bytes walks them: a lead byte
// takes its continuation bytes whatever they hold, and any other byte,
// a stray continuation byte too, is a character of its own.
static int utf8_char_count(const char* text) {
  int count = 0;
  for (int bytes = 0; text[bytes] != '\0'; ++count) {
    int step = utf8_char_bytes(static_cast<unsigned char>(text[bytes]));
    for (int k = 0; k < step && text[bytes] != '\0'; ++k) ++bytes;
  }
  return count;
}

int ui_show_text(int row, int col, const char* text) {
  int length = static_cast<int>(std::strlen(text));
  int capacity = (gr_fb_width() - 9) / kColumnWidth;
  bool ascii = utf8_char_count(text) == length;
  if (ascii && capacity <= 0) return row;
  // ASCII cells are 18 pixels, the columns' width, so K of them fit. Wider
  // CJK cells are laid by their advances: a line holds the characters that
  // fit between its column and the right edge, the next line the rest (a
  // fixed count of K - 10 would draw the last ones past the edge).
  const int room = gr_fb_width() - kColumnWidth * col;
  int offset = 0;
  while (offset < length) {
    int bytes = ascii ? (length - offset < capacity ? length - offset : capacity)
                      : gr_text_fit(text + offset, length - offset, room);
    if (bytes <= 0) break;
    char line[kLineBufferSize];
    int copied = bytes < kLineBufferSize - 1 ? bytes : kLineBufferSize - 1;
    std::memcpy(line, text + offset, static_cast<size_t>(copied));
    line[copied] = '\0';
    gr_text(kColumnWidth * col, char_height * (row - 1) + 69, line);
    offset += bytes;
    ++row;
  }
  return row;
}

void ui_clear_screen() {
  set_rgb(kBackground);
  gr_fill(0, 0, gr_fb_width(), gr_fb_height());
}

void ui_fill_screen(int r, int g, int b) {
  gr_color(r, g, b, 255);
  gr_fill(0, 0, gr_fb_width(), gr_fb_height());
}

void ui_clear_rows(int row, int n) {
  set_rgb(kBackground);
  gr_fill(0, char_height * (row - 2) + kBarHeight, gr_fb_width(),
          char_height * (row + n - 2) + kBarHeight);
}

void ui_clear_cells(int row, int n, int col, int ncols) {
  set_rgb(kBackground);
  gr_fill(kColumnWidth * col, char_height * (row - 2) + kBarHeight, kColumnWidth * (col + ncols),
          char_height * (row + n - 2) + kBarHeight);
}

void ui_draw_buttons(const char* pass_label, const char* middle_label, const char* fail_label) {
  int w = gr_fb_width();
  int h = gr_fb_height();
  int side = h >> 3;
  int half = h >> 4;
  int baseline = h - half + char_height / 2;

  if (pass_label != nullptr) {
    gr_color(0, 255, 0, 255);
    gr_fill(0, h - side, side, h);
    set_rgb(kWhite);
    gr_text(half - char_width, baseline, pass_label);
  } else if (hide_pass_button != 0) {
    // Erase a pass button an earlier frame drew.
    set_rgb(kBackground);
    gr_fill(0, h - side, side, h);
  }
  if (fail_label != nullptr) {
    gr_color(255, 0, 0, 255);
    gr_fill(w - side, h - side, w, h);
    set_rgb(kWhite);
    gr_text(w - side + half - char_width, baseline, fail_label);
  }
  if (middle_label != nullptr) {
    gr_color(0, 0, 255, 255);
    gr_fill(w / 2 - half, h - side, w / 2 + half, h);
    set_rgb(kWhite);
    size_t len = std::strlen(middle_label);
    int x = w / 2 - char_width;  // two characters
    if (len == 15) {
      x = w / 2 - 5 * char_width / 2;
    } else if (len == 9) {
      x = w / 2 - 3 * char_width / 2;
    }
    gr_text(x, baseline, middle_label);
  }
  set_rgb(kWhite);
}

void ui_draw_line(int x1, int y1, int x2, int y2) {
  int dx = x2 - x1;
  int dy = y2 - y1;
  // The point of step 0 is never set: a line given left to right (or top
  // to bottom) covers its end point only, one given the other way neither.
  if (std::abs(dx) < std::abs(dy)) {
    if (y2 < y1) {
      for (int k = 1; k < y1 - y2; ++k) gr_draw_point(x2 + k * dx / dy, y2 + k);
    } else {
      for (int k = 1; k <= y2 - y1; ++k) gr_draw_point(x1 + k * dx / dy, y1 + k);
    }
  } else {
    if (x2 < x1) {
      for (int k = 1; k < x1 - x2; ++k) gr_draw_point(x2 + k, y2 + k * dy / dx);
    } else {
      for (int k = 1; k <= x2 - x1; ++k) gr_draw_point(x1 + k, y1 + k * dy / dx);
    }
  }
}
