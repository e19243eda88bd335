// The vibrator and backlight test: the phone vibrates for 2.5 s while the
// display and key backlights are dimmed in five halving steps, then the
// operator judges. One answer stands for both the vibrator and the
// backlight cases. Missing attributes are only logged: a maximum that
// cannot be read is -1, and every level derived from it stays -1, which
// the driver would refuse; the operator decides from what was seen.

// ---- includes ----
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "base/log.h"
#include "base/results.h"
#include "graphics/graphics.h"
#include "tests/display/display_tests.h"
#include "ui/ui.h"

// ---- constants ----
static constexpr const char* kLcdMax = "/sys/class/backlight/zelk_backlight/max_brightness";
static constexpr const char* kLcdLevel = "/sys/class/backlight/zelk_backlight/brightness";
static constexpr const char* kKeyMax = "/sys/class/leds/keyboard-backlight/max_brightness";
static constexpr const char* kKeyLevel = "/sys/class/leds/keyboard-backlight/brightness";
static constexpr const char* kVibrator = "/sys/class/timed_output/vibrator/enable";
static constexpr int kVibrateMs = 2500;
static constexpr int kDimSteps = 5;
static constexpr useconds_t kStepTime = 500 * 1000;

// ---- state ----
// None: the levels are recomputed from the maxima at each start.

// Writes a level as at most 7 characters of decimal text; logs on behalf
// of `caller`. 0, or -1 when the attribute cannot be opened.
static int write_level(const char* path, int value, const char* caller) {
  int fd = open(path, O_RDWR);
  if (fd < 0) {
    FT_LOGE_AS(caller, 1, "open %s failed", path);
    return -1;
  }
  char text[8];
  int length = snprintf(text, sizeof text, "%d", value);
  if (length > static_cast<int>(sizeof text) - 1) length = sizeof text - 1;
  if (write(fd, text, static_cast<size_t>(length)) != length) {
    FT_LOGE_AS(caller, 2, "write %s failed", path);
  }
  close(fd);
  return 0;
}

int max_key_backlight() {
  int fd = open(kKeyMax, O_RDONLY);
  if (fd < 0) {
    FT_LOGE(3, "open %s failed", kKeyMax);
    return -1;
  }
  char text[9] = {};
  ssize_t ret = read(fd, text, 8);
  if (ret <= 0) {
    FT_LOGE(4, "read failed, ret=%d", static_cast<int>(ret));
    close(fd);
    return 0;
  }
  close(fd);
  return atoi(text);
}

int max_lcd_backlight() {
  int fd = open(kLcdMax, O_RDONLY);
  if (fd < 0) {
    FT_LOGE(5, "open %s fail", kLcdMax);
    return -1;
  }
  char text[9] = {};
  ssize_t ret = read(fd, text, 8);
  if (ret <= 0) {
    FT_LOGE(6, " read failed, ret=%d", static_cast<int>(ret));
    close(fd);
    return 0;
  }
  close(fd);
  return atoi(text);
}

void en_lcd_backlight(int level) { write_level(kLcdLevel, level, __func__); }
void en_key_backlight(int level) { write_level(kKeyLevel, level, __func__); }

int enable_vibrator(int milliseconds) { return write_level(kVibrator, milliseconds, __func__); }

// ---- worker ----
// None: the vibration runs in the driver while this thread dims the lights.

// ---- entry function ----
int test_vb_bl_start() {
  int key_max = max_key_backlight();
  int lcd_max = max_lcd_backlight();
  FT_LOGD("mmitest key_max=%d, lcd_max=%d", key_max, lcd_max);
  ui_clear_screen();
  ui_show_title("- 震动和背光");
  // The title's text colour is still set.
  int row = ui_show_text(2, 0, "请观察背光亮度是否变化！");
  int end_row = ui_show_text(row, 0, "震动开始");
  gr_flip();
  enable_vibrator(kVibrateMs);
  for (int i = 0; i < kDimSteps; ++i) {
    en_lcd_backlight(lcd_max >> i);
    en_key_backlight(key_max >> i);
    usleep(kStepTime);
  }
  ui_set_color(UI_COLOR_GREEN);
  ui_show_text(end_row, 0, "震动结束");
  gr_flip();
  en_lcd_backlight(lcd_max);
  en_key_backlight(0);
  int result = ui_handle_button("成功", nullptr, "失败");
  save_result(CASE_TEST_BACKLIGHT, result);
  save_result(CASE_TEST_VIBRATOR, result);
  return result;
}
