// Fuzz target: UTF-8 text as the screens draw it: the decoder walked over
// every byte, gr_text at a position taken from the input (partly off the
// surface), gr_text_fit at several widths, and ui_show_text, which wraps a
// text over rows. Draws into a small in-memory surface.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "graphics/graphics.h"
#include "ui/test_surface.h"
#include "ui/ui.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemoryScreen screen(240, 320);
  if (size < 2) return 0;
  int x = static_cast<int8_t>(data[0]) * 2;
  int y = static_cast<int8_t>(data[1]) * 3;
  std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  const char* s = text.c_str();
  int n = static_cast<int>(std::strlen(s));

  for (int i = 0; i < n;) {
    uint32_t code_point = 0;
    int used = utf8_decode(&code_point, s + i, n - i);
    if (used > n - i || used > 6) __builtin_trap();
    i += used > 0 ? used : 1;
  }
  gr_text(x, y, s);
  for (int width : {0, 1, 17, 240, 100000}) {
    int fit = gr_text_fit(s, n, width);
    if (fit < 0 || fit > n || (n > 0 && fit == 0)) __builtin_trap();
  }
  ui_show_text(static_cast<int>(data[0] % 12), static_cast<int>(data[1] % 30), s);
  return 0;
}
