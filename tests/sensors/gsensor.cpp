// The gravity sensor test: the operator shakes the phone. The worker reads
// the input device whose name holds "acc" (or "Acc") — plain absolute axes
// or, on some drivers, EV_MSC codes 0, 1, 2 — shows each axis's raw value
// live and marks an axis once it has swung through the range of a shaken
// phone (gravity_axis_update). It ends by itself when all three have
// passed or after 20 seconds.

// ---- includes ----
#include <linux/input.h>
#include <pthread.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "base/log.h"
#include "base/results.h"
#include "graphics/graphics.h"
#include "tests/sensors/sensors_tests.h"
#include "ui/ui.h"

// ---- constants ----
static constexpr time_t kWindowSeconds = 20;
// The live number and the pass mark share these cells to the right of the axis label. Clearing 10
// columns before each draw removes a longer text left there, such as a five-digit value.
static constexpr int kValueColumn = 8;
static constexpr int kValueColumns = 10;
static constexpr double kMilliUnits = 1000;

// ---- state ----
static int cur_row;
// Filled by the entry function before the thread starts; the worker then redraws one axis without
// touching the others.
static int axis_row[3];
static int gsensor_result;
// Holds the last value received per axis, and outlives the round that read it so that an axis can
// be judged again without a new event.
static long axis_raw[3];
static time_t worker_start;

// Returns true only on the call that passes the axis and false on later ones, so the caller draws
// the pass mark once. Drivers report in different scales: a raw 9810 is taken as 9.81, while a raw
// 9 stays 9.
bool gravity_axis_update(GravityAxis* a, long raw, double now) {
  if (a->passed) return false;
  double v = (raw > 1000 || raw < -1000) ? raw / kMilliUnits : static_cast<double>(raw);
  // The first reading sets both extremes, so the swing starts at 0 and not at the distance from
  // some default.
  if (!a->seen) {
    a->seen = true;
    a->lowest = a->highest = v;
  }
  if (v < a->lowest) a->lowest = v;
  if (v > a->highest) a->highest = v;
  // The extremes only widen, so the swing may build up over many readings.
  if (a->highest - a->lowest < kGravitySwing) return false;
  // A raw value near zero does not pass at once, even with enough swing. The first such reading
  // starts a wait that later readings do not restart; the axis passes when the wait is over or as
  // soon as a raw value lies outside -3 to 3.
  if (raw >= -3 && raw <= 3) {
    if (!a->pending) {
      a->pending = true;
      a->pending_since = now;
    }
    if (now - a->pending_since < kGravityRestWait) return false;
  }
  a->passed = true;
  return true;
}

// The monotonic clock keeps the rest wait unaffected by changes to the wall clock.
static double now_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// ---- worker ----
static void* gsensor_thread(void*) {
  static const char* const kPassLog[3] = {"x_pass", "y_pass", "z_pass"};
  GravityAxis axes[3];
  worker_start = time(nullptr);
  int fd = get_sensor_name("acc");
  if (fd == -1) fd = get_sensor_name("Acc");
  // Leaving here keeps gsensor_result at RESULT_NOT_TESTED, so the entry function reports an
  // unfinished test and not a failed one.
  if (fd == -1) {
    ui_set_color(UI_COLOR_RED);
    cur_row = ui_show_text(cur_row, 0, "打开传感器失败!!!");
    gr_flip();
    return nullptr;
  }
  long shown[3] = {0, 0, 0};
  // Forces the first draw of each axis: shown and axis_raw both start at 0, and comparing them
  // alone would leave the cells blank.
  bool drawn[3] = {false, false, false};
  time_t loop_start = time(nullptr);
  time_t now;
  do {
    now = time(nullptr);
    // Linux select changes both the timeout and the set, so they are built anew each round. The
    // one-second limit lets the window and the rest wait run on while the device is silent.
    timeval timeout{1, 0};
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(fd, &fds);
    int ret = select(fd + 1, &fds, nullptr, nullptr, &timeout);
    FT_LOGD("read gsensor ret:%d", ret);
    bool fresh[3] = {false, false, false};
    if (ret > 0) {
      input_event event;
      ssize_t ret1 = read(fd, &event, sizeof event);
      FT_LOGD("read gsensor ret1:%d", static_cast<int>(ret1));
      if (ret1 == static_cast<ssize_t>(sizeof event) && (event.type == EV_ABS || event.type == EV_MSC)) {
        // The code is unsigned, so this check alone keeps it a valid index into the three-element
        // arrays.
        if (event.code <= 2) {
          axis_raw[event.code] = event.value;
          fresh[event.code] = true;
          if (event.type == EV_MSC) {
            static const char* const kMscLog[3] = {"x-data[0]", "y-data[1]", "z-data[2]"};
            FT_LOGD("mmitest gsensor %s:%d", kMscLog[event.code], event.value);
          }
        }
        usleep(80 * 1000);
      }
    }
    const double t = now_seconds();
    // An axis already seen is judged each round, even without a fresh event, so that its rest wait
    // can run out while the phone lies still.
    for (int axis = 0; axis < 3; ++axis) {
      if (axes[axis].passed) continue;
      // Only a reading the device gave counts; before the first, the
      // axis waits.
      bool passed = (fresh[axis] || axes[axis].seen) && gravity_axis_update(&axes[axis], axis_raw[axis], t);
      if (passed) {
        FT_LOGD("%s", kPassLog[axis]);
        ui_clear_cells(axis_row[axis], 1, kValueColumn, kValueColumns);
        ui_set_color(UI_COLOR_GREEN);
        ui_show_text(axis_row[axis], kValueColumn, "通过！");
        gr_flip();
      } else if (!drawn[axis] || shown[axis] != axis_raw[axis]) {
        drawn[axis] = true;
        shown[axis] = axis_raw[axis];
        char text[32];
        snprintf(text, sizeof text, "     %ld", axis_raw[axis]);
        ui_clear_cells(axis_row[axis], 1, kValueColumn, kValueColumns);
        ui_set_color(UI_COLOR_RED);
        ui_show_text(axis_row[axis], kValueColumn, text);
        gr_flip();
      }
    }
    if (axes[0].passed && axes[1].passed && axes[2].passed) break;
    usleep(10 * 1000);
  } while (now - loop_start < kWindowSeconds);
  close(fd);
  sleep(2);
  // Reached by all axes passing or by the end of the window; one missing axis is enough to fail.
  gsensor_result = axes[0].passed && axes[1].passed && axes[2].passed ? RESULT_PASS : RESULT_FAIL;
  return nullptr;
}

// ---- entry function ----
int test_gsensor_start() {
  gsensor_result = RESULT_NOT_TESTED;
  for (long& v : axis_raw) v = 0;
  worker_start = time(nullptr);
  ui_clear_screen();
  ui_show_title("- 重力传感器");
  cur_row = 2;
  ui_set_color(UI_COLOR_WHITE);
  cur_row = ui_show_text(cur_row, 0, "传感器设备信息:");
  cur_row = ui_show_text(cur_row, 0, "gsensor");
  ++cur_row;
  cur_row = ui_show_text(cur_row, 0, "传感器测试中...");
  cur_row = ui_show_text(cur_row, 0, "请摇动手机！");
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
  if (pthread_create(&worker, nullptr, gsensor_thread, nullptr) == 0) {
    // The join comes before gsensor_result and cur_row are read, which is why these plain statics
    // need no lock.
    pthread_join(worker, nullptr);
  } else {
    FT_LOGE(1, "mmitest create gsensor thread failed");
  }

  if (gsensor_result == RESULT_FAIL) {
    ui_set_color(UI_COLOR_RED);
    ui_show_text(cur_row, 0, "测试失败!");
  } else if (gsensor_result == RESULT_PASS) {
    ui_set_color(UI_COLOR_GREEN);
    ui_show_text(cur_row, 0, "测试成功!");
  } else {
    ui_set_color(UI_COLOR_WHITE);
    ui_show_text(cur_row, 0, "测试未完成!");
  }
  gr_flip();
  disable_sensor();
  save_result(CASE_TEST_GSENSOR, gsensor_result);
  FT_LOGD("mmitest casetime gsensor is %ld s", static_cast<long>(time(nullptr) - worker_start));
  return gsensor_result;
}
