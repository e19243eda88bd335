// The LED test: the status LED lights blue, red and green in turn, half a
// second each, with a caption of the colour on screen, until the operator
// answers. A worker drives the LED and draws its caption row while the
// main thread waits for the answer; an LED file that cannot be opened is
// logged and the captions go on, so the operator still judges.

// ---- includes ----
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "base/log.h"
#include "base/results.h"
#include "graphics/graphics.h"
#include "tests/display/display_tests.h"
#include "ui/ui.h"

// ---- constants ----
struct LedStep {
  const char* path;
  int colour;  // palette colour of the caption
  const char* caption;
};
static constexpr LedStep kSteps[] = {
    {"/sys/class/leds/blue/brightness", UI_COLOR_BLUE, "状态指示灯蓝色"},
    {"/sys/class/leds/red/brightness", UI_COLOR_RED, "状态指示灯红色"},
    {"/sys/class/leds/green/brightness", UI_COLOR_GREEN, "状态指示灯绿色"},
};
static constexpr int kLedOn = 200;
static constexpr int kCaptionRow = 6;
static constexpr int kCaptionChars = 7;
static constexpr useconds_t kStepTime = 500 * 1000;

// ---- state ----
// 1 while the screen is up; read by the worker after each step.
static std::atomic<unsigned char> led_running;

void LedSetValue(const char* path, int value) {
  int fd = open(path, O_RDWR);
  if (fd < 0) {
    FT_LOGE(1, "open %s failed! %d IN", path, errno);
    return;
  }
  char text[16];
  int length = snprintf(text, sizeof text, "%d", value);
  if (write(fd, text, static_cast<size_t>(length)) != length) {
    FT_LOGE(2, "write %s failed!", path);
  }
  close(fd);
}

// ---- worker ----
static void* led_thread(void*) {
  int cwidth = 0, cheight = 0, ewidth = 0, eheight = 0;
  gr_font_size(&cwidth, &cheight, &ewidth, &eheight);
  int pos = text_cols / 2 - (ewidth > 0 ? (cwidth * kCaptionChars / 2) / ewidth : 0) - 1;
  FT_LOGD("mmitest cwidth = %d,ewidth=%d,pos= %d", cwidth, ewidth, pos);
  usleep(kStepTime);
  if (led_running != 1) return nullptr;
  for (int n = 1; led_running; ++n) {
    const LedStep& step = kSteps[(n - 1) % 3];
    FT_LOGD("get led name: %s! loop = %d!", step.path, n);
    LedSetValue(step.path, kLedOn);
    ui_set_color(step.colour);
    ui_show_text(kCaptionRow, pos, step.caption);
    gr_flip();
    usleep(kStepTime);
    LedSetValue(step.path, 0);
    ui_clear_rows(kCaptionRow, 1);
    gr_flip();
  }
  return nullptr;
}

// ---- entry function ----
int test_led_start() {
  ui_clear_screen();
  ui_show_title("- LED指示灯");
  ui_set_color(UI_COLOR_GREEN);
  ui_show_text(2, 0, "请观察LED指示灯是否按照红绿蓝3种颜色顺序显示?");
  gr_flip();
  FT_LOGD("mmitest start");
  led_running = 1;
  pthread_t worker;
  bool started = pthread_create(&worker, nullptr, led_thread, nullptr) == 0;
  if (!started) FT_LOGE(3, "mmitest create led thread failed");
  usleep(10 * 1000);
  int result = ui_handle_button("成功", nullptr, "失败");
  led_running = 0;
  if (started) pthread_join(worker, nullptr);
  save_result(CASE_TEST_LED, result);
  return result;
}
