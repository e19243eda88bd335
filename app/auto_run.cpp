// The automatic run: every enabled case of the automatic list one after
// the other, while WiFi and Bluetooth scan in the background. SD card, SIM,
// WiFi and Bluetooth are judged at the end by their silent pre-tests, whose
// verdicts a summary screen shows; from there the operator may run every
// failed case again. The whole-phone file is written when the run ends.
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "app/app.h"
#include "base/log.h"
#include "graphics/graphics.h"
#include "tests/wireless/wireless_tests.h"
#include "ui/ui.h"

// Summary lines: " title: word".
constexpr int kSummaryLineSize = 64;
constexpr int kSummaryFirstRow = 3;

// An entry's answer that ends the run: the middle button or volume up.
static bool ends_run(int result) { return result == 4 || result == 5; }

static bool is_pretest_case(uint32_t id) {
  for (const TestCase& row : pretest_list) {
    if (row.id == id) return true;
  }
  return false;
}

static const char* auto_title_of(uint32_t id) {
  for (const TestCase& row : auto_test_list) {
    if (row.id == id) return row.title;
  }
  return nullptr;
}

static void* eng_bt_wifi_start(void* /*unused*/) {
  pthread_detach(pthread_self());
  FT_LOGD("==== eng_bt_wifi_start ====");
  if (case_enabled(CASE_TEST_WIFI)) eng_wifi_scan_start();
  if (case_enabled(CASE_TEST_BT)) eng_bt_scan_start();
  FT_LOGD("==== eng_bt_wifi_end ====");
  return nullptr;
}

// Runs the enabled pre-tests and shows one line per verdict.
static void show_multi_test_result() {
  ui_clear_screen();
  ui_show_title("- 多项测试结果");
  gr_flip();

  const TestCase* pretests[kPretestRows];
  int count = collect_enabled_cases(pretest_list, kPretestRows, pretests, kPretestRows);
  for (int i = 0; i < count; ++i) {
    FT_LOGD("mmitest pmenu[%d].title=%s", i, pretests[i]->title);
  }
  int row = kSummaryFirstRow;
  for (int i = 0; i < count; ++i) {
    int result = pretests[i]->entry != nullptr ? pretests[i]->entry() : RESULT_FAIL;
    bool passed = result == RESULT_PASS;
    ui_set_color(passed ? UI_COLOR_GREEN : UI_COLOR_RED);
    const char* title = auto_title_of(pretests[i]->id);
    if (title == nullptr) title = pretests[i]->title;
    char text[kSummaryLineSize];
    std::snprintf(text, sizeof text, "%s: %s", title[0] != '\0' ? title + 1 : title,
                  passed ? "成功" : "失败");
    row = ui_show_text(row, 0, text);
    gr_flip();
  }
}

int auto_all_test() {
  pthread_t scanner;
  int error = pthread_create(&scanner, nullptr, eng_bt_wifi_start, nullptr);
  if (error != 0) FT_LOGE_TEXT("mmitest background scan thread not started: %d", error);
  pcba_phone = 0;

  const TestCase* cases[kAutoTestRows];
  int count = collect_enabled_cases(auto_test_list, kAutoTestRows, cases, kAutoTestRows);
  for (int i = 0; i < count; ++i) FT_LOGD("mmitest pmenu[%d].title=%s", i, cases[i]->title);

  for (int k = 0; k < count; ++k) {
    const TestCase& row = *cases[k];
    if (is_pretest_case(row.id)) {
      FT_LOGD("mmitest break, id=%d", k);
      continue;
    }
    FT_LOGD("mmitest Do, id=%d", k);
    time_t start = time(nullptr);
    int result = row.entry != nullptr ? row.entry() : 0;
    gr_color(0, 0, 0, 255);
    gr_clear();
    FT_LOGD("mmitest select menu = <%s> consume time = %d", row.title,
            static_cast<int>(time(nullptr) - start));
    if (ends_run(result)) {
      write_bin(kPhoneResultPath);
      return 0;
    }
  }

  show_multi_test_result();
  sleep(1);
  wifiClose();

  if (ui_handle_button(nullptr, "重测失败项", "返回") == 4) {
    FT_LOGD("mmitest retest fail cases!");
    for (int k = 0; k < count; ++k) {
      const TestCase& row = *cases[k];
      uint8_t slot = static_cast<uint8_t>(row.id & 0xffu);
      if (slot >= kCaseSlots || phone_result_table[slot].result != RESULT_FAIL) continue;
      int result = row.entry != nullptr ? row.entry() : 0;
      if (ends_run(result)) break;
    }
  }
  write_bin(kPhoneResultPath);
  return 0;
}
