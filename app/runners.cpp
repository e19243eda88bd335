// The root entries that run single tests and show results: the single-test
// menu, the suggested (sampling) test menu, the phone information menu, and
// the two result lists from which any case can be run again. Each copies
// the enabled rows of its list, runs the chosen test on the main thread,
// saves the result files and shows its menu again on the last choice.
#include <time.h>

#include <cstdio>

#include "app/app.h"
#include "base/log.h"
#include "ui/ui.h"

// A result row: "title:word", the title without its "- ".
constexpr int kResultRowSize = 64;

// Runs a row's entry, logging its time under `func`. The test menus log
// the entry's result as well; the result lists show it in the row instead.
static void run_timed(const char* func, const TestCase& row, bool log_result) {
  FT_LOGD_AS(func, "mmitest select menu = <%s>", row.title);
  time_t start = time(nullptr);
  int result = row.entry != nullptr ? row.entry() : 0;
  int seconds = static_cast<int>(time(nullptr) - start);
  if (log_result) FT_LOGD_AS(func, "mmitest result=%d", result);
  FT_LOGD_AS(func, "mmitest select menu = <%s> consume time = %d", row.title, seconds);
}

// The suggested tests are board tests as well: both files are written.
static void save_files(bool board_too) {
  write_bin(kPhoneResultPath);
  if (board_too) write_bin(kBoardResultPath);
}

// A test menu over the enabled rows of `list`.
static int run_test_menu(const char* func, const char* title, const TestCase* list, int rows,
                         bool board_too) {
  const TestCase* cases[kAutoTestRows];
  const char* items[kAutoTestRows + 1];
  int max = rows < kAutoTestRows ? rows : kAutoTestRows;
  int count = collect_enabled_cases(list, rows, cases, max);
  for (int i = 0; i < count; ++i) {
    items[i] = cases[i]->title;
    FT_LOGD_AS(func, "mmitest items[%d]=%s,pmenu[%d].title=%s", i, items[i], i,
               cases[i]->title);
  }
  items[count] = nullptr;

  int chosen_item = -1;
  for (;;) {
    FT_LOGD_AS(func, "mmitest back to main");
    chosen_item = ui_show_menu(title, items, 0, chosen_item, count);
    FT_LOGD_AS(func, "mmitest chosen_item = %d", chosen_item);
    if (chosen_item < 0) return 0;
    if (chosen_item >= count) continue;
    run_timed(func, *cases[chosen_item], true);
    save_files(board_too);
  }
}

int show_phone_test_menu() {
  pcba_phone = 0;
  return run_test_menu(__func__, " 手机测试项 ", single_test_list, kSingleTestRows, false);
}

int show_suggestion_test_menu() {
  pcba_phone = 2;
  return run_test_menu(__func__, "- 建议抽测项", suggestion_test_list, kSuggestionTestRows, true);
}

int show_phone_info_menu() {
  const char* items[kInfoMenuRows + 1];
  for (int i = 0; i < kInfoMenuRows; ++i) items[i] = info_menu_list[i].title;
  items[kInfoMenuRows] = nullptr;
  FT_LOGD("mmitest menu_cnt=%d", kInfoMenuRows);
  int chosen_item = -1;
  for (;;) {
    chosen_item = ui_show_menu("- 手机信息", items, 0, chosen_item, kInfoMenuRows);
    FT_LOGD("mmitest chosen_item = %d", chosen_item);
    if (chosen_item < 0) return 0;
    if (chosen_item >= kInfoMenuRows) continue;
    const TestCase& row = info_menu_list[chosen_item];
    FT_LOGD("mmitest select menu = <%s>", row.title);
    time_t start = time(nullptr);
    if (row.entry != nullptr) row.entry();
    FT_LOGD("mmitest select menu = <%s> consume time = %d", row.title,
            static_cast<int>(time(nullptr) - start));
  }
}

// A result list over the enabled rows of `list`; rows are rebuilt after
// every test so that the new verdict shows at once.
static int run_result_list(const char* func, const char* title, const TestCase* list, int rows,
                           bool board_too, bool log_tel_rows) {
  static char texts[kPhoneResultRows][kResultRowSize];
  const TestCase* cases[kPhoneResultRows];
  const char* items[kPhoneResultRows + 1];
  if (rows > kPhoneResultRows) rows = kPhoneResultRows;

  int chosen_item = -1;
  for (;;) {
    int count = 0;
    for (int i = 0; i < rows; ++i) {
      const TestCase& row = list[i];
      if (log_tel_rows) {
        FT_LOGD_AS(func, "CASE_TEST_TEL = %d, ID = %d, NUM= %d", CASE_TEST_TEL,
                   static_cast<int>(row.id), 39);
      }
      if (!case_enabled(row.id)) continue;
      uint8_t slot = static_cast<uint8_t>(row.id & 0xffu);
      int result = slot < kCaseSlots ? phone_result_table[slot].result : 0;
      std::snprintf(texts[count], kResultRowSize, "%s:%s", row.title + 2, result_word(result));
      FT_LOGD_AS(func, "mmitest <%d>-%s", count, texts[count]);
      cases[count] = &row;
      items[count] = texts[count];
      ++count;
    }
    items[count] = nullptr;

    chosen_item = ui_show_menu(title, items, 0, chosen_item, count);
    FT_LOGD_AS(func, "mmitest chosen_item = %d", chosen_item);
    if (chosen_item < 0) return 0;
    if (chosen_item >= count) continue;
    run_timed(func, *cases[chosen_item], false);
    save_files(board_too);
  }
}

int show_phone_test_result() {
  pcba_phone = 0;
  return run_result_list(__func__, "- 整机测试结果", phone_result_list, kPhoneResultRows, false,
                         false);
}

int show_suggestion_test_result() {
  pcba_phone = 2;
  return run_result_list(__func__, "- 抽测项结果", suggestion_result_list, kSuggestionResultRows,
                         true, true);
}
