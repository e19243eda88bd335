// The screen colour test: the whole display in white, black, red, green and
// blue, half a second each, then the operator says whether all five were
// seen. Runs on the calling thread alone.

// ---- includes ----
#include <unistd.h>

#include "base/results.h"
#include "graphics/graphics.h"
#include "tests/display/display_tests.h"
#include "ui/ui.h"

// ---- constants ----
struct FullColour {
  int r, g, b;
};
static constexpr FullColour kColours[] = {
    {255, 255, 255}, {0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
static constexpr useconds_t kColourTime = 500 * 1000;

// ---- state ----
// None: the test keeps nothing between runs.

// ---- worker ----
// None: the colours need no input.

// ---- entry function ----
int test_lcd_start() {
  ui_clear_screen();
  for (const FullColour& c : kColours) {
    ui_fill_screen(c.r, c.g, c.b);
    gr_flip();
    usleep(kColourTime);
  }
  ui_clear_screen();
  ui_show_title("- 屏幕");
  gr_color(255, 255, 255, 255);
  int row = ui_show_text(2, 0, "测试结束!!!");
  ui_set_color(UI_COLOR_GREEN);
  ui_show_text(row, 0, "是否看到了白黑红绿蓝5种颜色？");
  gr_flip();
  int result = ui_handle_button("成功", nullptr, "失败");
  save_result(CASE_TEST_LCD, result);
  return result;
}
