// Reading the screen as text: finds every glyph cell of the built-in font
// that the program drew with gr_text and joins neighbouring cells into
// text runs, each with its position and colour. Scenarios check what an
// operator would read ("wait text", "expect text ... color=green").
//
// gr_text draws each glyph in one colour, two-level (a pixel is ink or
// left alone), in fixed cells that abut. So a cell holds a glyph in colour
// C exactly when the pixels of colour C inside the cell are the glyph's
// ink, whatever the background (one colour, a bar, a picture). The reader
// looks for that for every colour frequent enough to be text, in one pass
// over each colour's mask: the glyphs are indexed by their first row with
// ink and the row below it, and a glyph whose first ink row is not the
// cell's top row has an empty row above it, so only the windows that hold
// the colour while the window above does not (found a mask word at a time)
// are looked up; a hit is then checked row by row. Text drawn with alpha
// below 255 over one background colour is found too, in its blended
// colour.
//
// What is not text: a pattern that repeats one pixel to the side or below
// (a line or an edge that happens to look like "一" or "|" at every
// position) is dropped, and of overlapping runs the longer one is kept.
// Blank cells between glyphs are read as spaces (up to three in a row);
// wider gaps end a run.
//
// A reader remembers the last image it read: the same pixels again (a
// screen polled while nothing new was presented) give the same runs
// without reading.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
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
  ~ScreenReader();
  ScreenReader(const ScreenReader&) = delete;
  ScreenReader& operator=(const ScreenReader&) = delete;
  // The reader of the program's built-in font (unpacked once); null when
  // the table does not unpack.
  static const ScreenReader* builtin();

  // Every text run on the image, top to bottom, left to right.
  std::vector<TextRun> read(const ScreenImage& image) const;

 private:
  struct Index;   // the glyphs of each cell size, by their first ink rows
  struct Pixels;  // an image as runs of one colour
  struct Last;    // the last image read and its text
  std::vector<TextRun> read_pixels(const Pixels& pixels) const;

  const UnpackedFont& font_;
  std::unique_ptr<const Index> index_;
  std::unique_ptr<Last> last_;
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
