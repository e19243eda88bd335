// The key test: every hardware key of the configuration's key list must be
// pressed once. Each key's name turns from red to green when its code
// arrives; the test passes when all are seen and fails only when no key
// comes for the wait's deadline (20 s at the start, one second more for
// every key taken). Runs on the calling thread alone.

// ---- includes ----
#include <time.h>
#include <unistd.h>

#include "base/log.h"
#include "base/results.h"
#include "graphics/graphics.h"
#include "tests/display/display_tests.h"
#include "ui/ui.h"

// ---- constants ----
static constexpr time_t kKeyTestTime = 20;  // seconds before the first key
static constexpr int kListRow = 4;
static constexpr int kColourTested = UI_COLOR_GREEN;
static constexpr int kColourUntested = UI_COLOR_RED;

// ---- state ----
// The tested flags live in key_info (pressed) and stay set after the test
// until its next start.

// Draws the list from kListRow; returns the row two below its last entry.
static int draw_key_list() {
  int row = kListRow;
  int last = kListRow;
  for (int i = 0; i < key_count && i < kMaxKeys; ++i) {
    ui_set_color(key_info[i].pressed ? kColourTested : kColourUntested);
    int next = ui_show_text(row, 0, key_info[i].label);
    last = next > row ? next - 1 : row;
    row = next > row ? next : row + 1;
  }
  return last + 2;
}

// Marks every untested entry with this code; returns how many it marked.
static int mark_key(int code) {
  int marked = 0;
  for (int i = 0; i < key_count && i < kMaxKeys; ++i) {
    if (key_info[i].code == code && !key_info[i].pressed) {
      key_info[i].pressed = 1;
      ++marked;
    }
  }
  return marked;
}

// ---- worker ----
// None: the keys come through the UI's key queue.

// ---- entry function ----
int test_key_start() {
  timespec deadline{time(nullptr) + kKeyTestTime, 0};
  ui_clear_screen();
  ui_show_title("- 按键");
  ui_set_color(UI_COLOR_GREEN);
  ui_show_text(2, 0, "请分别点击如下按键：");
  for (int i = 0; i < kMaxKeys; ++i) key_info[i].pressed = 0;
  const int entries = key_count < kMaxKeys ? key_count : kMaxKeys;
  int count = 0;
  int key = -1;
  int message_row = 0;
  for (;;) {
    message_row = draw_key_list();
    gr_flip();
    if (key == UI_WAIT_TIMEOUT || count >= entries) break;
    key = ui_wait_key(&deadline);
    FT_LOGD("mmitest key = %d", key);
    count += mark_key(key);
    FT_LOGD("mmitest count=%d", count);
  }
  FT_LOGD("mmitest key over");
  int result;
  if (key == UI_WAIT_TIMEOUT) {
    ui_set_color(UI_COLOR_RED);
    ui_show_text(message_row, 0, "测试失败!");
    result = RESULT_FAIL;
  } else {
    ui_set_color(UI_COLOR_GREEN);
    ui_show_text(message_row, 0, "测试成功!");
    result = RESULT_PASS;
  }
  gr_flip();
  sleep(1);
  save_result(CASE_TEST_KEY, result);
  return result;
}
