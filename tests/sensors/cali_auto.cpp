// The automatic sensor calibrations: accelerometer, gyroscope, magnetic
// sensor and proximity. The hub calibrates by itself; the screen sends it
// step 0, gives it four seconds, sends step 1 and expects status 2, then
// step 3 and expects 0. Meanwhile a display thread shows the sensor's live
// samples from the sensors module, so the operator sees that it is alive.
// The four differ only in their texts, hub sensor type and display.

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
struct AutoCali {
  uint32_t case_id;
  const char* entry;          // the entry function's name, for its log lines
  const char* thread;         // the display thread's name, for its log lines
  const char* title;
  const char* sensor;         // the sensors module's name of the sensor
  int hub_type;               // the hub's sensor type number
  const char* instruction;    // shown in green
  const char* labels[3];      // live value labels
  const char* id_log;         // "test Asensor" ...
  bool proximity;             // one Far/Near line, the light sensor too, no duration log
  bool import_hint;           // a bad first status asks for calibration data
};

static const AutoCali kAccel = {
    CASE_TEST_ASENSOR_CALI, "cali_asensor_start", "asensorcali_thread", "- 加速度传感器校准",
    "Accelerometer Sensor", 1, "请将手机水平放置，开始加速度校准...", {"X轴:", "Y轴:", "Z轴:"},
    "test Asensor", false, false};
static const AutoCali kGyro = {
    CASE_TEST_GSENSOR_CALI, "cali_gsensor_start", "gsensorcali_thread", "- 陀螺仪校准",
    "Gyroscope Sensor", 4, "请将手机水平放置，开始陀螺仪校准...", {"X轴:", "Y轴:", "Z轴:"},
    "test Gsensor", false, false};
static const AutoCali kMag = {
    CASE_TEST_MSENSOR_CALI, "cali_msensor_start", "msensorcali_thread", "- 磁传感器校准",
    "Magnetic field Sensor", 2, "正在读取磁传感器校准数据", {"Azimuth:", "Pitch:", "Roll:"},
    "test Msensor", false, true};
static const AutoCali kProximity = {
    CASE_TEST_PROSENSOR_CALI, "cali_auto_prosensor_start", "prosensorcali_auto_thread",
    "- 距离传感器自动校准", "Proximity Sensor", 8, "平放手机，上方不要有遮挡", {"", "", ""},
    "test Prosensor", true, false};

static constexpr const char* kLightSensor = "Light Sensor";
static constexpr int kPollRecords = 16;
static constexpr unsigned kHubWaitSeconds = 4;

// ---- state ----
static const AutoCali* cali;      // the calibration in progress
static int cur_row;
static int value_row;             // first live-value row
static int sensor_index;
static std::atomic<bool> cali_running;
// The drawing colour is one for the whole screen: the entry function's
// message while the display thread runs takes this lock with its colour,
// so that neither draws in the other's colour.
static pthread_mutex_t draw_lock = PTHREAD_MUTEX_INITIALIZER;
static int cali_result;
static time_t thread_start;
// The last proximity value shown; 1 (far) when the program starts, kept
// between runs.
static float last_proximity = 1;

// ---- worker ----
static void prosensorcali_auto_show() {
  pthread_mutex_lock(&draw_lock);
  ui_clear_rows(value_row, 1);
  ui_set_color(UI_COLOR_GREEN);
  ui_show_text(value_row, 0, last_proximity != 0 ? "Proximity Sensor Far" : "Proximity Sensor Near");
  gr_flip();
  pthread_mutex_unlock(&draw_lock);
}

static void* cali_display_thread(void*) {
  thread_start = time(nullptr);
  const sensor_t* s = sensor_at(sensor_index);
  const int type = s ? s->type : -1;
  FT_LOGD_AS(cali->thread, "activate sensor: %s success!!! type_num = %d.", s ? s->name : "", type);
  if (cali->proximity) prosensorcali_auto_show();
  sensors_event_t events[kPollRecords];
  while (cali_running) {
    int n = sensor_poll(events, kPollRecords);
    if (n < 0) {
      FT_LOGD_AS(cali->thread, "mmitest poll() failed\n");
      break;
    }
    for (int i = 0; i < n; ++i) {
      const sensors_event_t e = events[i];
      if (e.type != type) continue;
      if (cali->proximity) {
        FT_LOGD_AS(cali->thread, "mmitest Proximity:%5.1f", e.data[0]);
        if (e.data[0] != last_proximity) {
          last_proximity = e.data[0];
          prosensorcali_auto_show();
        }
        continue;
      }
      FT_LOGD_AS(cali->thread, "mmitest value=<%5.1f,%5.1f,%5.1f>\n", e.data[0], e.data[1], e.data[2]);
      pthread_mutex_lock(&draw_lock);
      ui_clear_rows(value_row, 3);
      ui_set_color(UI_COLOR_GREEN);
      int row = value_row;
      for (int axis = 0; axis < 3; ++axis) {
        char line[64];
        snprintf(line, sizeof line, "%s %5.1f", cali->labels[axis], e.data[axis]);
        row = ui_show_text(row, 0, line);
      }
      cur_row = row;
      gr_flip();
      pthread_mutex_unlock(&draw_lock);
      usleep(2 * 1000);
    }
  }
  return nullptr;
}

// Step 1 must answer 2 and step 3 then 0; anything else fails.
static int run_hub_steps() {
  char command[32];
  snprintf(command, sizeof command, "%d %d 1", 1, cali->hub_type);
  cali_send(cali->entry, command);
  int status = cali_read_status();
  if (status != 2) {
    if (cali->import_hint) {
      pthread_mutex_lock(&draw_lock);
      ui_set_color(UI_COLOR_RED);
      cur_row = ui_show_text(cur_row, 0, "请导入校准数据或尝试重新校准！");
      gr_flip();
      pthread_mutex_unlock(&draw_lock);
    }
    return RESULT_FAIL;
  }
  snprintf(command, sizeof command, "%d %d 1", 3, cali->hub_type);
  cali_send(cali->entry, command);
  return cali_read_status() == 0 ? RESULT_PASS : RESULT_FAIL;
}

// ---- entry function ----
static int run_auto_cali(const AutoCali& c) {
  cali = &c;
  cali_result = RESULT_NOT_TESTED;
  thread_start = time(nullptr);
  ui_clear_screen();
  ui_show_title(c.title);
  cur_row = 2;
  ui_set_color(UI_COLOR_WHITE);
  cur_row = ui_show_text(cur_row, 0, "传感器设备信息:");
  cur_row = ui_show_text(cur_row, 0, c.sensor);

  bool started = false;
  pthread_t worker;
  bool hal_ok = true;
  if (sensor_load_state < 0) {
    int wait_row = cur_row;
    cur_row = ui_show_text(cur_row, 0, "请等待传感器打开...");
    gr_flip();
    sensor_load_state = sensor_load();
    ui_clear_rows(wait_row, 1);
    if (sensor_load_state < 0) {
      ui_set_color(UI_COLOR_RED);
      cur_row = ui_show_text(cur_row, 0, "打开传感器失败!!!");
      gr_flip();
      sleep(1);
      hal_ok = false;
    }
  } else {
    ++cur_row;
  }

  if (hal_ok) {
    ui_set_color(UI_COLOR_GREEN);
    int instruction_row = cur_row;
    cur_row = ui_show_text(cur_row, 0, c.instruction);
    value_row = c.proximity ? cur_row : instruction_row + 2;
    gr_flip();
    char command[32];
    snprintf(command, sizeof command, "%d %d 1", 0, c.hub_type);
    cali_send(c.entry, command);
    if (c.proximity) sensor_enable(kLightSensor);
    sensor_index = sensor_enable(c.sensor);
    FT_LOGD_AS(c.entry, "%s ID is %d~", c.id_log, sensor_index);
    if (sensor_index == -1) {
      if (c.proximity) ui_set_color(UI_COLOR_RED);
      cur_row = ui_show_text(cur_row, 0, "打开传感器失败!!!");
      gr_flip();
    } else {
      cali_running = true;
      started = pthread_create(&worker, nullptr, cali_display_thread, nullptr) == 0;
      if (!started) FT_LOGE_AS(c.entry, 1, "mmitest create display thread failed");
      sleep(kHubWaitSeconds);
      cali_result = run_hub_steps();
    }
  }

  cali_running = false;
  if (started) pthread_join(worker, nullptr);
  cur_row += 1;
  if (cali_result == RESULT_FAIL) {
    ui_set_color(UI_COLOR_RED);
    ui_show_text(cur_row, 0, "校准失败，请尝试重新校准！");
  } else if (cali_result == RESULT_PASS) {
    ui_set_color(UI_COLOR_GREEN);
    ui_show_text(cur_row, 0, "校准成功！");
  } else {
    ui_set_color(UI_COLOR_WHITE);
    ui_show_text(cur_row, 0, "校准未完成！");
  }
  gr_flip();
  sleep(1);
  sensor_disable(c.sensor);
  if (c.proximity) sensor_disable(kLightSensor);
  gr_flip();
  save_result(c.case_id, cali_result);
  if (!c.proximity) {
    FT_LOGD_AS(c.entry, "mmitest casetime gsensor is %ld s", static_cast<long>(time(nullptr) - thread_start));
  }
  return cali_result;
}

int cali_asensor_start() { return run_auto_cali(kAccel); }
int cali_gsensor_start() { return run_auto_cali(kGyro); }
int cali_msensor_start() { return run_auto_cali(kMag); }
int cali_auto_prosensor_start() { return run_auto_cali(kProximity); }
