// The screen reader as it read before its glyph index, kept only as the
// reference the indexed reader (ScreenReader, screen_text.h) is checked
// against: same font, same image, the same text runs.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "screen_text.h"

namespace vphone {

class ReferenceReader {
 public:
  explicit ReferenceReader(const UnpackedFont& font);
  std::vector<TextRun> read(const ScreenImage& image) const;

 private:
  struct GlyphClass {
    int width = 0, height = 0;
    std::vector<std::vector<uint64_t>> rows;
    std::vector<int> glyphs;
    std::vector<int> first_rows;
    std::unordered_map<uint64_t, std::vector<int>> by_first_row;
    std::vector<uint64_t> first_masks;
    std::vector<uint8_t> filter;
    bool full_first_row = false;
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
  GlyphClass classes_[2];
  int min_ink_ = 1;
};

// Where two readings differ (text, position, extent, cells or colour of a
// run, or the number of runs), or "" when they are the same.
std::string reading_difference(const std::vector<TextRun>& want, const std::vector<TextRun>& got);

}  // namespace vphone
