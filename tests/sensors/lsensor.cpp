// The light and proximity test: the operator covers and uncovers the
// sensors. The worker reads the configured proximity and light input
// devices and shows both states; the light passes on its second change of
// value, the proximity on its second sample. With both passed the worker
// queues the pass key; otherwise the operator decides.

// ---- includes ----
#include <linux/input.h>
#include <pthread.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "base/log.h"
#include "base/results.h"
#include "graphics/graphics.h"
#include "tests/sensors/sensors_tests.h"
#include "ui/ui.h"

// ---- constants ----
static constexpr int kLightCode = ABS_MISC;
static constexpr int kProximityCode = ABS_DISTANCE;

// ---- state ----
static int cur_row;
// Set before the worker starts and cleared once the operator's answer is in; atomic because both
// threads use it.
static std::atomic<bool> lsensor_running;
static float proximity_value;
static int proximity_count;
static int light_value;
static bool light_passed;

// Draws both status rows from the shared state, at cur_row and the row below. The entry function
// calls it once before the worker exists; after that only the worker does. Proximity turns green
// from its second sample, whatever the values were.
void lsensor_show() {
  ui_clear_rows(cur_row, 2);
  ui_set_color(proximity_count < 2 ? UI_COLOR_RED : UI_COLOR_GREEN);
  ui_show_text(cur_row, 0, proximity_value != 0 ? "Proximity Sensor Far" : "Proximity Sensor Near");
  char text[64];
  snprintf(text, sizeof text, "%s %d", "Light Sensor Lux: ", light_value);
  ui_set_color(light_passed ? UI_COLOR_GREEN : UI_COLOR_RED);
  ui_show_text(cur_row + 1, 0, text);
  gr_flip();
}

// ---- worker ----
static void* lsensor_thread(void*) {
  int light_changes = 0;
  FT_LOGD("get pxy sensor %s", PXY_DEV_NAME);
  int pxy = -1;
  // An unconfigured sensor is only logged, and the other one is still read. A configured one that
  // cannot be opened also gets a red message.
  if (PXY_DEV_NAME[0] == '\0') {
    FT_LOGD("mmitest get pxy sensor %s failed", PXY_DEV_NAME);
  } else {
    pxy = get_sensor_name(PXY_DEV_NAME);
    if (pxy == -1) pxy = get_sensor_name("proximity");
    if (pxy == -1) {
      // The status rows stand on this row already.
      ui_clear_rows(cur_row, 1);
      ui_set_color(UI_COLOR_RED);
      // Moving cur_row past the message makes lsensor_show draw below it from now on. If the light
      // sensor fails too, its message takes the next row.
      cur_row = ui_show_text(cur_row, 0, "打开传感器失败!!!");
      gr_flip();
    }
  }
  int lux = -1;
  if (LUX_DEV_NAME[0] == '\0') {
    FT_LOGD("mmitest get lux sensor %s failed", LUX_DEV_NAME);
  } else {
    lux = get_sensor_name(LUX_DEV_NAME);
    if (lux == -1) {
      ui_clear_rows(cur_row, 1);
      ui_set_color(UI_COLOR_RED);
      cur_row = ui_show_text(cur_row, 0, "打开传感器失败!!!");
      gr_flip();
    }
  }
  while (lsensor_running) {
    timeval timeout{1, 0};
    fd_set fds;
    FD_ZERO(&fds);
    if (pxy >= 0) FD_SET(pxy, &fds);
    if (lux >= 0) FD_SET(lux, &fds);
    int top = std::max(pxy, lux);
    // The timeout bounds how long a cleared lsensor_running goes unnoticed. With neither device
    // open, top is -1 and select watches nothing, so it merely waits a second and the loop idles
    // until the operator answers.
    if (select(top + 1, &fds, nullptr, nullptr, &timeout) <= 0) continue;
    // If both are ready, proximity goes first; the light event stays queued and select reports it
    // again in the next round.
    int fd = pxy >= 0 && FD_ISSET(pxy, &fds) ? pxy : lux;
    input_event event;
    if (fd < 0 || read(fd, &event, sizeof event) != static_cast<ssize_t>(sizeof event) ||
        event.type != EV_ABS) {
      continue;
    }
    if (event.code == kLightCode) {
      FT_LOGD("L:%d", event.value);
      // The comparison starts from light_value 0, so a first non-zero sample already counts.
      // Samples 0, 120, 120, 80 give 0, 1, 1, 2 changes, and the light passes at 80.
      if (event.value != light_value) ++light_changes;
      if (light_changes >= 2) light_passed = true;
      light_value = event.value;
      lsensor_show();
    } else if (event.code == kProximityCode) {
      // Samples are counted without comparing them, so two equal ones are enough.
      ++proximity_count;
      proximity_value = static_cast<float>(event.value);
      FT_LOGD("mmitest lsensor P:%d", event.value);
      lsensor_show();
    }
    if (light_passed && proximity_count >= 2) {
      sensor_queue_pass(&lsensor_running);
      ui_set_color(UI_COLOR_GREEN);
      ui_show_text(cur_row + 2, 0, "测试成功!");
      gr_flip();
      sleep(2);
      break;
    }
  }
  if (pxy >= 0) close(pxy);
  if (lux >= 0) close(lux);
  return nullptr;
}

// ---- entry function ----
int test_lsensor_start() {
  time_t start = time(nullptr);
  // Any non-zero value shows as far, so the screen says "Far" until the first sample arrives.
  proximity_value = 1;
  proximity_count = 0;
  light_value = 0;
  light_passed = false;
  ui_clear_screen();
  ui_show_title("- 光距离传感器");
  cur_row = 2;
  ui_set_color(UI_COLOR_WHITE);
  cur_row = ui_show_text(cur_row, 0, "传感器设备信息:");
  cur_row = ui_show_text(cur_row, 0, "gsensor");
  ++cur_row;
  cur_row = ui_show_text(cur_row, 0, "光距离传感器测试中...");
  lsensor_show();

  sensor_load();
  enable_sensor();
  // Must be set before the thread is created, or the worker could find it false and leave its loop
  // at once.
  lsensor_running = true;
  pthread_t worker;
  bool started = pthread_create(&worker, nullptr, lsensor_thread, nullptr) == 0;
  if (!started) FT_LOGE(1, "mmitest create lsensor thread failed");
  // The saved result is the answer returned here, not the worker's state, so the test can still be
  // answered when the thread did not start.
  int result = ui_handle_button(nullptr, nullptr, nullptr);
  lsensor_running = false;
  // The worker may still be in select or in its closing sleep; joining first keeps the sensors
  // enabled until it has closed its devices.
  if (started) pthread_join(worker, nullptr);
  disable_sensor();
  save_result(CASE_TEST_LSENSOR, result);
  FT_LOGD("mmitest casetime lsensor is %ld s", static_cast<long>(time(nullptr) - start));
  return result;
}
