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

int test_main_loopback_start() { return placeholder_screen(__func__, "- 回环主路测试"); }
int test_aux_loopback_start() { return placeholder_screen(__func__, "- 回环辅路测试"); }
int test_receiver_start() { return placeholder_screen(__func__, "- 听筒"); }
int test_headset_start() { return placeholder_screen(__func__, "- 耳机"); }
int test_fm_start() { return placeholder_screen(__func__, "- 收音机"); }
int test_asensor_start() { return placeholder_screen(__func__, "- 加速度传感器"); }
int test_msensor_start() { return placeholder_screen(__func__, "- 磁传感器"); }
int test_lsensor_start() { return placeholder_screen(__func__, "- 光距离传感器"); }
int test_psensor_start() { return placeholder_screen(__func__, "- 压力传感器"); }
int test_gsensor_start() { return placeholder_screen(__func__, "- 重力传感器"); }
int test_soundtrigger_start() { return placeholder_screen(__func__, "- 语音唤醒"); }
int cali_asensor_start() { return placeholder_screen(__func__, "- 加速度传感器校准"); }
int cali_gsensor_start() { return placeholder_screen(__func__, "- 陀螺仪校准"); }
int cali_msensor_start() { return placeholder_screen(__func__, "- 磁传感器校准"); }
int cali_prosensor_start() { return placeholder_screen(__func__, "- 距离传感器手动校准"); }
int cali_auto_prosensor_start() { return placeholder_screen(__func__, "- 距离传感器自动校准"); }



// The automatic run's root entry, until the run is built.
int auto_all_test() { return placeholder_screen(__func__, "- 整机自动测试"); }
