// Where the program's built-in touch keys lie on a screen of a given size,
// as its touch layer lays them out. The screen is cut into bars 70 pixels
// high: the title bar first, then menu row n of a page in bar n (a key as
// wide as the screen), as many rows as fit above the bottom eighth less
// two. The bottom eighth holds three square keys H/8 on a side: pass
// against the left edge, fail against the right, the middle one (next
// page) centred. A key takes a release strictly inside it, so the
// centres are where a tap means that key at any screen size.
#pragma once

#include <string>

namespace vphone {

struct TouchPoint {
  int x = 0;
  int y = 0;
};

// The number of touchable menu rows of a screen `height` pixels high.
inline int touch_row_count(int height) {
  const int rows = (height - (height >> 3)) / 70 - 2;
  return rows > 48 ? 48 : rows;
}

// The centre of menu row `row` (1 = the first row under the title bar).
inline TouchPoint touch_row_centre(int width, int row) { return {width / 2, 105 + 70 * (row - 1)}; }

// The centre of bottom button "pass", "middle" or "fail"; false for any
// other name.
inline bool touch_button_centre(int width, int height, const std::string& name, TouchPoint* out) {
  const int half = height >> 4;
  const int y = height - half;
  if (name == "pass") {
    *out = {half, y};
  } else if (name == "middle") {
    *out = {width / 2, y};
  } else if (name == "fail") {
    *out = {width - half, y};
  } else {
    return false;
  }
  return true;
}

}  // namespace vphone
