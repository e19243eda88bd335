// The magnetic sensor test: the operator shakes the phone. A reader thread
// polls the sensors module, takes the first sample as reference and marks
// each of the three values once it has moved more than 20 from it; a
// display thread shows the latest values, each green once it has moved.
// With all three moved the display thread queues the pass key; otherwise
// the operator decides.

// ---- includes ----
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/log.h"
#include "base/results.h"
#include "graphics/graphics.h"
#include "tests/sensors/sensors_tests.h"
#include "ui/ui.h"

// ---- constants ----
static constexpr const char* kSensor = "Magnetic field Sensor";
static constexpr int kPollRecords = 100;
static constexpr int kMoveLimit = 20;
static constexpr int kAllMoved = 7;
static constexpr int kPassRow = 12;

// ---- state ----
static int cur_row;
static int value_row;
static int sensor_index;
static std::atomic<bool> msensor_running;
static pthread_mutex_t values_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t values_changed = PTHREAD_COND_INITIALIZER;
static unsigned batches;        // batches published; under values_lock
static bool reader_done;        // under values_lock
static float reference[3];
static bool have_reference;
static float latest[3];
static unsigned char moved;     // bit 1, 2, 4: first, second, third value
static bool msensor_passed;

// The difference truncated toward zero is beyond the limit: 20.9 is 20
// and not enough, 21.0 and -21.0 are. A module's non-number moves nothing;
// an infinite or huge difference is far.
static bool moved_far(float diff) {
  if (std::isnan(diff)) return false;
  if (diff > 1e9f || diff < -1e9f) return true;
  return std::labs(static_cast<long>(diff)) > kMoveLimit;
}

// ---- worker ----
static void* msensor_thread(void*) {
  const sensor_t* s = sensor_at(sensor_index);
  const int type = s ? s->type : -1;
  FT_LOGD("activate sensor: %s success! type = %d.", s ? s->name : "", type);
  static sensors_event_t events[kPollRecords];
  while (msensor_running) {
    if (!have_reference) {
      sleep(1);
      int discarded = sensor_poll(events, kPollRecords);
      FT_LOGD("mmitest: discard the first time data, data_num = %d", discarded);
    }
    int n = sensor_poll(events, kPollRecords);
    FT_LOGD("device poll data_num = %d", n);
    if (n < 0) {
      FT_LOGD("device poll failed!\n");
      break;
    }
    pthread_mutex_lock(&values_lock);
    for (int i = 0; i < n; ++i) {
      if (events[i].type != type) continue;
      const float* v = events[i].data;
      if (!have_reference) {
        for (int k = 0; k < 3; ++k) reference[k] = v[k];
        have_reference = true;
      } else {
        for (int k = 0; k < 3; ++k) {
          if (moved_far(reference[k] - v[k])) moved |= static_cast<unsigned char>(1u << k);
        }
      }
      for (int k = 0; k < 3; ++k) latest[k] = v[k];
    }
    ++batches;
    bool all = moved == kAllMoved;
    pthread_cond_signal(&values_changed);
    pthread_mutex_unlock(&values_lock);
    if (all) {
      msensor_passed = true;
      msensor_running = false;
      break;
    }
  }
  pthread_mutex_lock(&values_lock);
  reader_done = true;
  pthread_cond_signal(&values_changed);
  pthread_mutex_unlock(&values_lock);
  return nullptr;
}

static void draw_values(const float values[3], unsigned char bits) {
  static const char* const kLabels[3] = {"Azimuth:", "Pitch:", "Roll:"};
  char lines[3][48];
  for (int k = 0; k < 3; ++k) snprintf(lines[k], sizeof lines[k], "%s  %5.1f", kLabels[k], values[k]);
  FT_LOGD_AS("Msensor_show", "mmi test msensor data: <%s,%s,%s>\n", lines[0], lines[1], lines[2]);
  ui_clear_rows(value_row, 3);
  for (int k = 0; k < 3; ++k) {
    ui_set_color(bits & (1u << k) ? UI_COLOR_GREEN : UI_COLOR_WHITE);
    ui_show_text(value_row + k, 0, lines[k]);
  }
  gr_flip();
}

static void* Msensor_show(void*) {
  unsigned seen = 0;
  float values[3] = {0, 0, 0};
  unsigned char bits = 0;
  while (msensor_running) {
    pthread_mutex_lock(&values_lock);
    while (msensor_running && batches == seen) pthread_cond_wait(&values_changed, &values_lock);
    seen = batches;
    for (int k = 0; k < 3; ++k) values[k] = latest[k];
    bits = moved;
    pthread_mutex_unlock(&values_lock);
    if (seen > 0) draw_values(values, bits);
  }
  if (msensor_passed) {
    pthread_mutex_lock(&values_lock);
    for (int k = 0; k < 3; ++k) values[k] = latest[k];
    bits = moved;
    pthread_mutex_unlock(&values_lock);
    draw_values(values, bits);
    sensor_queue_pass(nullptr);
    ui_set_color(UI_COLOR_GREEN);
    ui_show_text(kPassRow, 0, "测试成功!");
    gr_flip();
    FT_LOGD("mmitest msensor test pass");
    sleep(1);
  }
  return nullptr;
}

// ---- entry function ----
static bool enable_msensor() {
  sensor_index = sensor_enable(kSensor);
  FT_LOGD_AS("test_msensor_start", "test msensor ID is %d~", sensor_index);
  return sensor_index != -1;
}

int test_msensor_start() {
  time_t start = time(nullptr);
  int result = RESULT_NOT_TESTED;
  ui_clear_screen();
  ui_show_title("- 磁传感器");
  cur_row = 2;
  ui_set_color(UI_COLOR_WHITE);
  cur_row = ui_show_text(cur_row, 0, "传感器设备信息:");
  cur_row = ui_show_text(cur_row, 0, kSensor);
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
  cur_row = ui_show_text(cur_row, 0, "磁传感器测试中...");
  cur_row = ui_show_text(cur_row, 0, "请摇动手机！");
  value_row = cur_row;
  gr_flip();

  if (sensor_load_state < 0) {
    ui_set_color(UI_COLOR_RED);
    ui_show_text(value_row, 0, "打开传感器失败!!!");
    gr_flip();
    sleep(1);
  } else if (!enable_msensor()) {
    ui_set_color(UI_COLOR_RED);
    ui_show_text(value_row, 0, "打开传感器失败!!!");
  } else {
    pthread_mutex_lock(&values_lock);
    batches = 0;
    reader_done = false;
    moved = 0;
    have_reference = false;
    pthread_mutex_unlock(&values_lock);
    msensor_passed = false;
    msensor_running = true;
    pthread_t reader, display;
    bool reader_started = pthread_create(&reader, nullptr, msensor_thread, nullptr) == 0;
    bool display_started = pthread_create(&display, nullptr, Msensor_show, nullptr) == 0;
    if (!reader_started || !display_started) FT_LOGE(1, "mmitest create msensor threads failed");
    result = ui_handle_button(nullptr, nullptr, nullptr);
    msensor_running = false;
    // The display thread may wait for a batch that a finished reader will
    // never publish.
    pthread_mutex_lock(&values_lock);
    pthread_cond_broadcast(&values_changed);
    pthread_mutex_unlock(&values_lock);
    if (reader_started) pthread_join(reader, nullptr);
    if (display_started) pthread_join(display, nullptr);
    sensor_disable(kSensor);
  }
  gr_flip();
  save_result(CASE_TEST_MSENSOR, result);
  FT_LOGD("mmitest casetime msensor is %ld s", static_cast<long>(time(nullptr) - start));
  return result;
}
