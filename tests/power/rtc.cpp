// The real-time clock test: the running date and time for about three
// seconds, and a check that the wall clock advances at the right rate.
// The time taken by three changes of the whole-second counter, measured
// with the microsecond clock, must lie between 2 and 3 seconds. The test
// decides by itself on the calling thread.
//
// A wall clock that has stopped would keep the loop turning for ever; the
// loop is bounded by the monotonic clock (which the wall clock cannot
// stop or step) and a clock that does not complete its three changes in
// that time fails.

// ---- includes ----
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "base/log.h"
#include "base/results.h"
#include "graphics/graphics.h"
#include "tests/power/power_tests.h"
#include "ui/ui.h"

// ---- constants ----
static constexpr long long kPassFromUs = 2000001;
static constexpr long long kPassToUs = 2999998;
static constexpr int kChanges = 3;
// How long the seconds counter may take for its three changes before the
// clock counts as stopped.
static constexpr long long kBoundNs = 10LL * 1000 * 1000 * 1000;
static constexpr size_t kTextSize = 80;

// ---- state ----
// None beyond the test's own variables: one pass on the calling thread.

bool rtc_elapsed_passes(long long elapsed_us) {
  return elapsed_us >= kPassFromUs && elapsed_us <= kPassToUs;
}

static long long monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Draws the date at row 2 and the time one row below the row after it;
// returns the row after the time text.
static int rtc_draw(time_t now) {
  tm local{};
  localtime_r(&now, &local);
  char date[kTextSize] = {0};
  char clock[kTextSize] = {0};
  strftime(date, sizeof date, "Data:%Y/%m/%d", &local);
  strftime(clock, sizeof clock, "Time:%I:%M:%S", &local);
  ui_clear_rows(2, 3);
  ui_set_color(UI_COLOR_GREEN);
  int row = ui_show_text(2, 0, date);
  return ui_show_text(row + 1, 0, clock);
}

// ---- worker ----
// None: the screen decides on the main thread.

// ---- entry function ----
int test_rtc_start() {
  ui_clear_screen();
  ui_show_title("- 实时时钟");
  gr_flip();

  timeval start{}, end{};
  gettimeofday(&start, nullptr);
  time_t last = time(nullptr);
  FT_LOGD("start gettimeofday time last is %ld", static_cast<long>(last));

  int changes = 0;
  int row = 2;
  bool stopped = false;
  long long deadline = monotonic_ns() + kBoundNs;
  for (;;) {
    time_t now = time(nullptr);
    row = rtc_draw(now);
    if (changes == 0) gr_flip();
    if (now != last) {
      if (++changes == kChanges) break;
      gr_flip();
      last = now;
    }
    if (monotonic_ns() > deadline) {
      stopped = true;
      break;
    }
  }
  gettimeofday(&end, nullptr);
  gr_flip();
  long long elapsed = (static_cast<long long>(end.tv_sec) - start.tv_sec) * 1000000LL +
                      (static_cast<long long>(end.tv_usec) - start.tv_usec);
  FT_LOGD("time_use time is %d", static_cast<int>(elapsed));
  if (stopped) {
    FT_LOGE_TEXT("mmitest the clock changed its seconds %d times in %lld s", changes,
                 kBoundNs / 1000000000LL);
  }

  int result;
  if (!stopped && rtc_elapsed_passes(elapsed)) {
    ui_set_color(UI_COLOR_GREEN);
    ui_show_text(row + 1, 0, "测试成功!");
    result = RESULT_PASS;
  } else {
    ui_set_color(UI_COLOR_RED);
    ui_show_text(row + 1, 0, "测试失败!");
    result = RESULT_FAIL;
  }
  gr_flip();
  sleep(1);
  save_result(CASE_TEST_RTC, result);
  return result;
}
