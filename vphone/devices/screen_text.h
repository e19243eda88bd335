// Reading the screen as text: finds every glyph cell of the built-in font
// that the program drew with gr_text and joins neighbouring cells into
// text runs, each with its position and colour. Scenarios check what an
// operator would read ("wait text", "expect text ... color=green").
//
// gr_text draws each glyph in one colour, two-level (a pixel is ink or
// left alone), in fixed cells that abut. So a cell holds a glyph in colour
// C exactly when the pixels of colour C inside the cell are the glyph's
// ink, whatever the background (one colour, a bar, a picture). The reader
// looks for that at every pixel position, for every colour frequent enough
// to be text. The glyphs are indexed by their first row with ink and the
// row below it, so one pass over each colour's mask finds the candidates
// where those two rows match, and a candidate is then checked row by row; stretches of a
// row that are all C or all not C are skipped a 64-pixel word at a time. Text drawn with alpha below 255 over
// one background colour is found too, in its blended colour.
//
// What is not text: a pattern that repeats one pixel to the side or below
// (a line or an edge that happens to look like "一" or "|" at every
// position) is dropped, and of overlapping runs the longer one is kept.
// Blank cells between glyphs are read as spaces (up to three in a row);
// wider gaps end a run.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "graphics/graphics.h"
#include "screen.h"

namespace vphone {

struct TextRun {
  std::string text;  // UTF-8
  int x = 0;         // left edge of the first cell
  int y = 0;         // the row below the cells: the y gr_text was given
  int width = 0;     // pixels from x to the end of the last cell
  int height = 0;    // the cells' height: they span y - height .. y - 1
  std::vector<int> cell_x;  // left edge of each character's cell, spaces too
  uint8_t r = 0, g = 0, b = 0;
};

class ScreenReader {
 public:
  // A reader for `font`, which must outlive it.
  explicit ScreenReader(const UnpackedFont& font);
  // The reader of the program's built-in font (unpacked once); null when
  // the table does not unpack.
  static const ScreenReader* builtin();

  // Every text run on the image, top to bottom, left to right.
  std::vector<TextRun> read(const ScreenImage& image) const;

 private:
  struct GlyphClass {
    int width = 0, height = 0;
    std::vector<std::vector<uint64_t>> rows;  // per glyph (of this class) its row masks
    std::vector<int> glyphs;                  // glyph number per entry
    std::vector<int> first_rows;              // per entry: its first row with ink
    // Entries by the masks of their first row with ink and the row below.
    std::unordered_map<uint64_t, std::vector<int>> by_first_row;
    std::vector<uint64_t> first_masks;  // per entry: its first row with ink
    std::vector<uint8_t> filter;  // bits of those masks' hashes seen (1 << 20 bits)
    bool full_first_row = false;  // some glyph's first ink row is the whole cell width
  };
  struct Match {
    int x, top, width, glyph, ink;
  };

  struct ColourMask;
  void match_at(const GlyphClass& c, const ColourMask& mask, int x, int y, uint64_t m,
                std::vector<Match>* matches) const;
  void read_colour(const ColourMask& mask, uint32_t colour, std::vector<TextRun>* runs,
                   std::vector<int>* ink) const;

  const UnpackedFont& font_;
  GlyphClass classes_[2];  // ASCII cells, CJK cells
  int min_ink_ = 1;
};

// A colour name of the palette the program uses ("white", "red", "green",
// "blue", "yellow", "black", "background", "titlebar", "title",
// "highlight", "selected") or "R,G,B". False for anything else.
bool parse_colour(const std::string& text, uint8_t rgb[3]);
// The palette name of a colour, or "R,G,B".
std::string colour_name(uint8_t r, uint8_t g, uint8_t b);

// Saves the image as an RGB PNG (a blank or empty screen as it is: the
// panel being off is a state, not a picture). False with a message.
bool save_png(const ScreenImage& image, const std::string& path, std::string* error);
// The same PNG in memory (the phone's screencap).
bool screen_png(const ScreenImage& image, std::string* png, std::string* error);

}  // namespace vphone
