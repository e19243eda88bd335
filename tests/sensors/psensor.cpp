// The pressure sensor test: the first reading within 900 to 1100 hPa that
// differs from the reading before it passes; readings outside that range
// are shown in red and do not count. The worker polls the sensors module
// and queues the pass key itself; otherwise the operator decides.

// ---- includes ----
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "base/log.h"
#include "base/results.h"
#include "graphics/graphics.h"
#include "tests/sensors/sensors_tests.h"
#include "ui/ui.h"

// ---- constants ----
static constexpr const char* kSensor = "Pressure";
static constexpr int kPollRecords = 16;
static constexpr float kLowest = 900;
static constexpr float kHighest = 1100;

// ---- state ----
static int cur_row;
static int value_row;
// Set by enable_psensor before the thread starts; the worker uses it to look up the sensor's type.
static int sensor_index;
static std::atomic<bool> psensor_running;
static float pressure;
// Holds the last reading of this sensor, including those out of range. It starts at 0, so a first
// reading of 1013.2 counts as different and passes.
static float previous_pressure;
static bool psensor_passed;

// ---- worker ----
static void* psensor_thread(void*) {
  const sensor_t* s = sensor_at(sensor_index);
  const int type = s ? s->type : -1;
  FT_LOGD("activate sensor success!!!: sensor name = %s, type_num = %d;", s ? s->name : "", type);
  int accepted = 0;
  sensors_event_t events[kPollRecords];
  for (;;) {
    int n = sensor_poll(events, kPollRecords);
    // A failed poll ends only the worker; the entry function goes on waiting for the operator's
    // answer.
    if (n < 0) {
      FT_LOGD("mmitest poll() failed\n");
      break;
    }
    for (int i = 0; i < n; ++i) {
      FT_LOGD("(type_num = %d, data.type = %d)!!", type, events[i].type);
      // The poll may deliver events of other sensors, which must not be taken for a pressure.
      if (events[i].type != type) continue;
      pressure = events[i].data[0];
      FT_LOGD("mmitest pressure value=<%5.1f>\n", pressure);
      // After 1013.2, another 1013.2 does not count but 1013.3 does; 850 does not count, yet it
      // becomes the value the next reading is compared with.
      if (pressure >= kLowest && pressure <= kHighest && pressure != previous_pressure) ++accepted;
      // Once set, the flag stays for the run, so later readings of the same batch are drawn in
      // green even if out of range.
      if (accepted >= 1) psensor_passed = true;
      previous_pressure = pressure;
      ui_clear_rows(value_row, 2);
      char text[64];
      snprintf(text, sizeof text, "%s %5.1f hPa", "当前气压值:", pressure);
      ui_set_color(psensor_passed ? UI_COLOR_GREEN : UI_COLOR_RED);
      ui_show_text(value_row, 0, text);
      gr_flip();
    }
    // Tested after the whole batch and before the stop flag, so a pass found in the last batch is
    // still queued and shown.
    if (psensor_passed) {
      sensor_queue_pass(&psensor_running);
      ui_set_color(UI_COLOR_GREEN);
      ui_show_text(value_row + 2, 0, "测试成功!");
      gr_flip();
      sleep(1);
      break;
    }
    if (!psensor_running) break;
  }
  return nullptr;
}

// ---- entry function ----
static bool enable_psensor() {
  sensor_index = sensor_enable(kSensor);
  FT_LOGD_AS("test_psensor_start", "test Psensor ID is %d~", sensor_index);
  return sensor_index != -1;
}

int test_psensor_start() {
  time_t start = time(nullptr);
  int result = RESULT_NOT_TESTED;
  previous_pressure = 0;
  psensor_passed = false;
  ui_clear_screen();
  ui_show_title("- 压力传感器");
  cur_row = 2;
  ui_set_color(UI_COLOR_WHITE);
  cur_row = ui_show_text(cur_row, 0, "传感器设备信息:");
  // The load state is shared with other tests, so the module is loaded here only if it is not
  // loaded yet. The other branch skips a row in place of the waiting notice.
  if (sensor_load_state < 0) {
    int wait_row = cur_row;
    cur_row = ui_show_text(cur_row, 0, "请等待传感器打开...");
    gr_flip();
    sensor_load_state = sensor_load();
    ui_clear_rows(wait_row, 1);
    // Clearing leaves the background colour set; the opening lines go on
    // in white.
    ui_set_color(UI_COLOR_WHITE);
  } else {
    ++cur_row;
  }
  cur_row = ui_show_text(cur_row, 0, "气压传感器测试中...");
  value_row = cur_row;

  // Both failure branches skip the button dialogue, so RESULT_NOT_TESTED is what gets saved and
  // returned.
  if (sensor_load_state < 0) {
    ui_set_color(UI_COLOR_RED);
    ui_show_text(value_row, 0, "打开传感器失败!!!");
    gr_flip();
    sleep(1);
  } else if (!enable_psensor()) {
    ui_set_color(UI_COLOR_RED);
    ui_show_text(value_row, 0, "打开传感器失败!!!");
    gr_flip();
  } else {
    gr_flip();
    psensor_running = true;
    pthread_t worker;
    bool started = pthread_create(&worker, nullptr, psensor_thread, nullptr) == 0;
    if (!started) FT_LOGE(1, "mmitest create psensor thread failed");
    result = ui_handle_button(nullptr, nullptr, nullptr);
    // The order matters: the worker checks the flag only after a poll returns, so the join can
    // last as long as that poll, and the sensor is disabled only when nobody polls it here any
    // more.
    psensor_running = false;
    if (started) pthread_join(worker, nullptr);
    sensor_disable(kSensor);
  }
  save_result(CASE_TEST_PSENSOR, result);
  FT_LOGD("mmitest casetime lsensor is %ld s", static_cast<long>(time(nullptr) - start));
  return result;
}
