// The manual proximity calibration: the operator holds a board 3 cm and
// then 5 cm above the sensor and starts each step with the middle button;
// the hub measures each distance. No sensor is switched on: the sensors
// module is only loaded. The dialogue runs on a thread of its own that the
// entry function waits for.

// ---- includes ----
#include <pthread.h>
#include <unistd.h>

#include <cstdio>

#include "base/log.h"
#include "base/results.h"
#include "graphics/graphics.h"
#include "tests/sensors/sensors_tests.h"
#include "ui/ui.h"

// ---- constants ----
static constexpr int kHubType = 8;
static constexpr int kCode3cm = 5;
static constexpr int kCode5cm = 6;
static constexpr int kMiddleButton = 4;
static constexpr unsigned kHubWaitSeconds = 4;

// ---- state ----
static int cur_row;
static int cali_result;

// ---- worker ----
// One distance step: the hub measures, then steps 1 and 3 must answer 2
// and 0.
static void prosensor_cali(int code) {
  char command[32];
  snprintf(command, sizeof command, "%d %d %d", 0, kHubType, code);
  cali_send(__func__, command);
  ui_set_color(UI_COLOR_WHITE);
  ui_show_text(cur_row + 1, 0, "正在进行校准，请等待...");
  gr_flip();
  sleep(kHubWaitSeconds);
  snprintf(command, sizeof command, "%d %d", 1, kHubType);
  cali_send(__func__, command);
  if (cali_read_status() != 2) {
    cali_result = RESULT_FAIL;
    return;
  }
  snprintf(command, sizeof command, "%d %d", 3, kHubType);
  cali_send(__func__, command);
  cali_result = cali_read_status() == 0 ? RESULT_PASS : RESULT_FAIL;
}

// Waits for the start button; the pass key is no answer here.
static int wait_start() {
  int answer;
  do {
    answer = ui_handle_button(nullptr, "开始", nullptr);
  } while (answer == RESULT_PASS);
  return answer;
}

static void* prosensorcali_thread(void*) {
  ui_set_color(UI_COLOR_GREEN);
  ui_show_text(cur_row, 0, "将挡板放置距离传感器3cm，点击开始按键进行校准");
  gr_flip();
  int answer = wait_start();
  if (answer != kMiddleButton) {
    cali_result = answer;
    return nullptr;
  }
  FT_LOGD("mmitest prosensor cali 1 of 2 start !");
  prosensor_cali(kCode3cm);
  if (cali_result == RESULT_FAIL) return nullptr;
  FT_LOGD("mmitest prosensor cali 2 or 2 ready to start !");
  ++cur_row;
  ui_clear_rows(cur_row, 1);
  ui_set_color(UI_COLOR_GREEN);
  ui_show_text(cur_row, 0, "将挡板放置距离传感器5cm，点击开始按键再次进行校准");
  gr_flip();
  answer = wait_start();
  if (answer != kMiddleButton) {
    cali_result = answer;
    return nullptr;
  }
  FT_LOGD("mmitest prosensor cali 2 of 2 start !");
  prosensor_cali(kCode5cm);
  return nullptr;
}

// ---- entry function ----
int cali_prosensor_start() {
  cali_result = RESULT_NOT_TESTED;
  ui_clear_screen();
  ui_show_title("- 距离传感器手动校准");
  cur_row = 2;
  ui_set_color(UI_COLOR_WHITE);
  cur_row = ui_show_text(cur_row, 0, "传感器设备信息:");
  cur_row = ui_show_text(cur_row, 0, "Proximity Sensor");
  gr_flip();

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
    pthread_t worker;
    if (pthread_create(&worker, nullptr, prosensorcali_thread, nullptr) == 0) {
      pthread_join(worker, nullptr);
    } else {
      FT_LOGE(1, "mmitest create prosensorcali thread failed");
    }
  }

  ++cur_row;
  ui_clear_rows(cur_row, 2);
  if (cali_result == RESULT_FAIL) {
    ui_set_color(UI_COLOR_RED);
    ui_show_text(cur_row + 1, 0, "校准失败，请尝试重新校准！");
  } else if (cali_result == RESULT_PASS) {
    ui_set_color(UI_COLOR_GREEN);
    ui_show_text(cur_row + 1, 0, "校准成功！");
  } else {
    ui_set_color(UI_COLOR_WHITE);
    ui_show_text(cur_row + 1, 0, "校准未完成！");
  }
  gr_flip();
  sleep(1);
  gr_flip();
  save_result(CASE_TEST_PROSENSOR_CALI, cali_result);
  return cali_result;
}
