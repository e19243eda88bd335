// The accelerometer test: the operator lays the phone flat, stands it up
// and turns it on its side, so that each axis in turn reads about 1 g.
// The worker reads the configured accelerometer's input device and marks
// each axis as it passes; the test ends by itself when all three have
// passed or after 20 seconds.

// ---- includes ----
#include <linux/input.h>
#include <pthread.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "base/log.h"
#include "base/results.h"
#include "graphics/graphics.h"
#include "tests/sensors/sensors_tests.h"
#include "ui/ui.h"

// ---- constants ----
static constexpr time_t kWindowSeconds = 20;
static constexpr int kPassColumn = 5;

// ---- state ----
static int cur_row;
// Screen row of each axis label, filled in by the entry function before the worker starts, so the
// worker can put its mark beside the right label.
static int axis_row[3];
// Written by the worker and read by the entry function only after the join, so it needs no lock.
static int asensor_result;
static bool axis_passed[3];
// Latest raw value per axis, indexed by event code. The entry function zeroes it on each run, so
// that old readings cannot pass an axis.
static int axis_raw[3];
static time_t worker_start;

// A raw reading above 10000 is in thousandths; an axis passes between 8
// and 11 (either sign), exclusive.
static bool axis_in_range(int raw) {
  // For example 10500 becomes 10.5 and passes, 11000 becomes exactly 11 and does not; a raw 9 or
  // -9 is compared unscaled.
  float v = raw > 10000 ? static_cast<float>(raw) / 1000 : static_cast<float>(raw);
  return (v > 8 && v < 11) || (v > -11 && v < -8);
}

// ---- worker ----
static void* asensor_thread(void*) {
  static const char* const kPassLog[3] = {"x_pass", "y_pass", "z_pass"};
  for (bool& p : axis_passed) p = false;
  worker_start = time(nullptr);
  int fd = -1;
  // Neither an empty name nor a failed open ends the worker: fd stays -1, the readings stay 0 and
  // the loop runs out its window to a fail.
  if (ACC_DEV_NAME[0] == '\0') {
    FT_LOGD("mmitest get tp sensor %s failed", ACC_DEV_NAME);
  } else {
    fd = get_sensor_name(ACC_DEV_NAME);
    if (fd == -1) {
      ui_set_color(UI_COLOR_RED);
      cur_row = ui_show_text(cur_row, 0, "打开传感器失败!!!");
    }
  }
  time_t loop_start = time(nullptr);
  gr_flip();
  time_t now;
  do {
    if (axis_passed[0] && axis_passed[1] && axis_passed[2]) {
      asensor_result = RESULT_PASS;
      break;
    }
    now = time(nullptr);
    ui_set_color(UI_COLOR_GREEN);
    // Rebuilt on every turn because Linux select() changes it; the one-second limit lets the
    // window be checked even when the sensor sends nothing.
    timeval timeout{1, 0};
    fd_set fds;
    FD_ZERO(&fds);
    if (fd >= 0) FD_SET(fd, &fds);
    // Without a device the count is 0 and select() merely waits out the timeout.
    if (select(fd >= 0 ? fd + 1 : 0, &fds, nullptr, nullptr, &timeout) > 0 && fd >= 0 &&
        FD_ISSET(fd, &fds)) {
      input_event event;
      // ABS_X to ABS_Z are 0 to 2, so this bound also keeps the index inside axis_raw.
      if (read(fd, &event, sizeof event) == static_cast<ssize_t>(sizeof event) &&
          event.type == EV_ABS && event.code <= ABS_Z) {
        axis_raw[event.code] = event.value;
      }
    }
    for (int axis = 0; axis < 3; ++axis) {
      // A passed axis stays passed, so the three positions may come in any order.
      if (axis_passed[axis] || !axis_in_range(axis_raw[axis])) continue;
      axis_passed[axis] = true;
      FT_LOGD("%s", kPassLog[axis]);
      ui_show_text(axis_row[axis], kPassColumn, "通过！");
      gr_flip();
    }
    usleep(2 * 1000);
  } while (now - loop_start < kWindowSeconds);
  // The last axis can pass on the turn that ends the window, before the check at the loop's top
  // sees it.
  if (asensor_result != RESULT_PASS) {
    asensor_result = axis_passed[0] && axis_passed[1] && axis_passed[2] ? RESULT_PASS : RESULT_FAIL;
  }
  if (fd >= 0) close(fd);
  return nullptr;
}

// ---- entry function ----
int test_asensor_start() {
  asensor_result = RESULT_NOT_TESTED;
  for (int& v : axis_raw) v = 0;
  worker_start = time(nullptr);
  ui_clear_screen();
  ui_show_title("- 加速度传感器");
  cur_row = 2;
  ui_set_color(UI_COLOR_WHITE);
  cur_row = ui_show_text(cur_row, 0, "传感器设备信息:");
  cur_row = ui_show_text(cur_row, 0, "gsensor");
  ++cur_row;
  cur_row = ui_show_text(cur_row, 0, "加速度传感器测试中...");
  cur_row = ui_show_text(cur_row, 0, "请将手机水平、垂直和横向摆放!");
  ui_set_color(UI_COLOR_GREEN);
  static const char* const kLabels[3] = {"X轴:", "Y轴:", "Z轴:"};
  for (int axis = 0; axis < 3; ++axis) {
    axis_row[axis] = cur_row;
    cur_row = ui_show_text(cur_row, 0, kLabels[axis]);
  }
  gr_flip();

  sensor_load();
  enable_sensor();
  pthread_t worker;
  if (pthread_create(&worker, nullptr, asensor_thread, nullptr) == 0) {
    // Waiting here keeps drawing to one thread at a time.
    pthread_join(worker, nullptr);
  } else {
    FT_LOGE(1, "mmitest create asensor thread failed");
  }

  if (asensor_result == RESULT_FAIL) {
    ui_set_color(UI_COLOR_RED);
    ui_show_text(cur_row, 0, "测试失败!");
  } else if (asensor_result == RESULT_PASS) {
    ui_set_color(UI_COLOR_GREEN);
    ui_show_text(cur_row, 0, "测试成功!");
  } else {
    ui_set_color(UI_COLOR_WHITE);
    ui_show_text(cur_row, 0, "测试未完成!");
  }
  gr_flip();
  disable_sensor();
  save_result(CASE_TEST_ASENSOR, asensor_result);
  FT_LOGD("mmitest casetime asensor is %ld s", static_cast<long>(time(nullptr) - worker_start));
  return asensor_result;
}
