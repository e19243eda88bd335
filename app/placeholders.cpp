// Entry functions of test screens that are not built yet. Each one shows
// its title and "未实现" so that an operator who opens it sees why nothing
// happens, logs it, waits for a key and returns 0 (back: nothing stored).
// A test screen that is built takes its rows out of this file.
#include <time.h>

#include "app/app.h"
#include "app/catalog.h"
#include "base/log.h"
#include "graphics/graphics.h"
#include "tests/audio/audio_tests.h"
#include "tests/power/power_tests.h"
#include "tests/sensors/sensors_tests.h"
#include "ui/ui.h"

static int placeholder_screen(const char* entry, const char* title) {
  FT_LOGD("mmitest %s: screen not built yet", entry);
  ui_clear_screen();
  ui_show_title(title);
  ui_set_color(UI_COLOR_YELLOW);
  ui_show_text(3, 0, "未实现");
  gr_flip();
  timespec deadline{time(nullptr), 0};
  while (ui_wait_key(&deadline) == UI_WAIT_TIMEOUT) {
  }
  return 0;
}




// The automatic run's root entry, until the run is built.
int auto_all_test() { return placeholder_screen(__func__, "- 整机自动测试"); }
