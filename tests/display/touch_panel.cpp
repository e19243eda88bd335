// Opening the touch panel and scaling its positions, shared by the touch
// coverage and multi-touch screens. Panels report positions in their own
// range (often finer than the screen); the screens draw in pixels.
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "base/log.h"
#include "tests/display/display_tests.h"
#include "tests/sensors/sensors_tests.h"
#include "ui/ui.h"

// Controllers fitted to earlier boards, tried when the configured name
// finds nothing.
static constexpr const char* kBuiltinPanels[] = {"bfxxxx_ts", "gslx680_ts", "ft5x0x_ts",
                                                 "icn85xx"};

int tp_open_panel(const char* caller, const char** used) {
  if (TS_DEV_NAME[0] == '\0') {
    FT_LOGD_AS(caller, "mmitest get tp event %s failed", TS_DEV_NAME);
    return -1;
  }
  *used = TS_DEV_NAME;
  int fd = get_sensor_name(TS_DEV_NAME);
  for (const char* name : kBuiltinPanels) {
    if (fd >= 0) break;
    *used = name;
    fd = get_sensor_name(name);
  }
  if (fd < 0) FT_LOGD_AS(caller, "mmitest open %s tp fail", TS_DEV_NAME);
  return fd;
}

int tp_scale(int value, int screen_size, int panel_max) {
  if (panel_max == 0 || screen_size <= 0) return 0;
  int64_t pixel = int64_t{value} * screen_size / panel_max;
  // The panel's maximum maps to one past the last pixel; the screens'
  // primitives would drop such a point, so it is kept on the last one.
  return static_cast<int>(std::clamp<int64_t>(pixel, 0, screen_size - 1));
}

void tp_queue_fail_key(const std::atomic<unsigned char>& running) {
  while (running && !ui_key_wait_pending()) usleep(1000);
  ui_push_key(UI_PUSH_FAIL);
}
