// The root menu: the eight entries an operator starts from, shown for the
// rest of the program's life. Each entry is timed, and the seconds spent in
// root entries are added up in the log, which is how a line supervisor sees
// how long a phone stayed at the station.
#include <time.h>

#include "app/app.h"
#include "base/log.h"
#include "ui/ui.h"

static constexpr const char* kRootTitle = " Zelkor工厂测试模式";

const TestCase root_menu[kRootMenuRows] = {
    {0, "- 整机自动测试", auto_all_test},
    {0, "- 整机单项测试", show_phone_test_menu},
    {0, "- 建议抽测项", show_suggestion_test_menu},
    {0, "- 手机信息", show_phone_info_menu},
    {0, "- 整机测试结果", show_phone_test_result},
    {0, "- 抽测项结果", show_suggestion_test_result},
    {0, "< 重启", phone_reboot},
    {0, "< 恢复出厂设置", phone_shutdown},
};

void show_root_menu() {
  static int chosen_item = -1;
  static int total_seconds = 0;
  const char* items[kRootMenuRows + 1];
  for (int i = 0; i < kRootMenuRows; ++i) items[i] = root_menu[i].title;
  items[kRootMenuRows] = nullptr;

  for (;;) {
    chosen_item = ui_show_menu(kRootTitle, items, 1, chosen_item, kRootMenuRows);
    FT_LOGD("mmitest chosen_item = %d", chosen_item);
    if (chosen_item >= 0 && chosen_item < kRootMenuRows && root_menu[chosen_item].entry) {
      const TestCase& row = root_menu[chosen_item];
      FT_LOGD("mmitest select menu = <%s>", row.title);
      time_t start = time(nullptr);
      row.entry();
      int seconds = static_cast<int>(time(nullptr) - start);
      FT_LOGD("mmitest select menu = <%s> consume time = %d", row.title, seconds);
      total_seconds += seconds;
      FT_LOGD("mmitest select menu = <%s> total time consume = %d", kRootTitle, total_seconds);
    }
    FT_LOGD("mmitest chosen_item = %d,text_tp_rows=%d", chosen_item, text_tp_rows);
    // The next menu rebuilds the page that holds the last choice.
    menu_change = chosen_item < text_tp_rows ? 0 : 2;
  }
}
