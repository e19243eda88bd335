// The charging test: checks that a connected charger really charges the
// battery. A worker reads the battery and charger attributes of the
// power-supply class, shows the battery voltage, the charger's type and
// voltage and a charge current, switches charging off and on through the
// stop-charge switch, and decides from the measured current; the pass key
// is offered only while a charger is connected, the fail key always.
//
// Two rules decide. With the platform's charger chip the chip's current
// is sampled 50 times and the middle 30 averaged: above 199 mA passes.
// With an external charger chip the fuel gauge's current into the battery
// is read with charging on, off and on again: a current of at least -40 mA
// at once, or above -40 mA after the switching, or a rise of more than
// 300 mA at both switches passes. A fuel gauge that cannot be read gives
// no current at all, so it fails that rule rather than reading as 0 mA.
// Charging is left switched off after a decision.

// ---- includes ----
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "base/results.h"
#include "graphics/graphics.h"
#include "tests/power/power_tests.h"
#include "ui/ui.h"

// ---- constants ----
static constexpr const char* kHealth = "/sys/class/power_supply/battery/health";
static constexpr const char* kBatteryVoltage = "/sys/class/power_supply/battery/real_time_voltage";
static constexpr const char* kChargerVoltage = "/sys/class/power_supply/battery/charger_voltage";
static constexpr const char* kCurrent = "/sys/class/power_supply/battery/real_time_current";
static constexpr const char* kUsbOnline = "/sys/class/power_supply/usb/online";
static constexpr const char* kAcOnline = "/sys/class/power_supply/ac/online";
static constexpr const char* kGaugeCurrent = "/sys/class/power_supply/zelkfgu/fgu_current";
static constexpr const char* kStopCharge = "/sys/class/power_supply/battery/stop_charge";
static constexpr size_t kValueRead = 16;    // bytes read of a number
static constexpr size_t kCurrentText = 32;  // the current text's buffer
static constexpr int kSamples = 50;
static constexpr int kPlatformPassAbove = 199;  // mA
static constexpr int kGaugePassFrom = -40;      // mA, at the first reading
static constexpr int kGaugeRiseAbove = 300;     // mA, at both switches
static constexpr float kFullVoltage = 4.15f;

// ---- state ----
static std::atomic<bool> charge_running;
static std::atomic<bool> ext_charge_ic;
// False once a fuel-gauge reading of the current decision failed.
static bool gauge_read_ok;

int charge_atoi(const char* text) {
  errno = 0;
  long long v = strtoll(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

int charge_average(const int* samples, int count, int* sum) {
  int sorted[kSamples];
  int n = std::min(count, kSamples);
  std::copy(samples, samples + n, sorted);
  std::sort(sorted, sorted + n);
  long long total = 0;
  for (int i = 10; i < 40 && i < n; ++i) total += sorted[i];
  *sum = static_cast<int>(std::clamp<long long>(total, INT_MIN, INT_MAX));
  return static_cast<int>(total / 30);
}

// Reads at most `size` - 1 bytes of an attribute into a zeroed `buffer`;
// false when it cannot be opened.
static bool read_node(const char* path, char* buffer, size_t size) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) return false;
  memset(buffer, 0, size);
  ssize_t n = read(fd, buffer, size - 1);
  if (n < 0) buffer[0] = '\0';
  close(fd);
  return true;
}

// A number attribute; 0 when it cannot be opened.
static int read_number(const char* caller, const char* path) {
  char text[kValueRead + 1];
  if (!read_node(path, text, sizeof text)) {
    FT_LOGE_AS(caller, 1, "mmitest open %s failed!", path);
    return 0;
  }
  int value = charge_atoi(text);
  FT_LOGD_AS(caller, "mmitest read %s value = %d", path, value);
  return value;
}

static float charge_get_batvol() { return static_cast<float>(read_number(__func__, kBatteryVoltage)) * 0.001f; }
static float charge_get_chrvol() { return static_cast<float>(read_number(__func__, kChargerVoltage)) * 0.001f; }
static int charge_get_usbin() { return read_number(__func__, kUsbOnline); }
static int charge_get_acin() { return read_number(__func__, kAcOnline); }

// The current text into the caller's buffer; left as it was when the node
// cannot be opened.
static void charge_get_chrcur(char* buffer, size_t size) {
  char text[kCurrentText];
  size_t limit = std::min(size, sizeof text);
  if (!read_node(kCurrent, text, limit)) {
    FT_LOGE(2, "mmitest open %s failed!", kCurrent);
    return;
  }
  memcpy(buffer, text, limit);
  buffer[limit - 1] = '\0';
  FT_LOGD("mmitest read %s value = %s", kCurrent, buffer);
}

// The fuel gauge's current into the battery; 0 when it cannot be read
// (gauge_read_ok is then cleared).
static int battery_current() {
  char text[kValueRead + 1];
  if (!read_node(kGaugeCurrent, text, sizeof text)) {
    FT_LOGE(3, "mmitest open %s failed!", kGaugeCurrent);
    gauge_read_ok = false;
    return 0;
  }
  int value = charge_atoi(text);
  FT_LOGD("mmitest read %s value = %d", kGaugeCurrent, value);
  return value;
}

// Writes the stop-charge switch as the digit and its terminating NUL.
static void write_stop_charge(const char* caller, const char* value) {
  int fd = open(kStopCharge, O_WRONLY);
  if (fd < 0) {
    FT_LOGE_AS(caller, 4, "mmitest open %s failed!", kStopCharge);
    return;
  }
  if (write(fd, value, 2) != 2) FT_LOGE_AS(caller, 5, "mmitest write %s failed!", kStopCharge);
  close(fd);
}

static void enable_charge() { write_stop_charge(__func__, "0"); }
static void disable_charge() { write_stop_charge(__func__, "1"); }

// The health attribute starts with "Good"; an unreadable one does not.
static bool battery_online() {
  char text[kValueRead + 1];
  if (!read_node(kHealth, text, sizeof text)) {
    FT_LOGE_TEXT("mmitest open %s failed!", kHealth);
    return false;
  }
  FT_LOGD("mmitest read %s success online = %s", kHealth, text);
  return strncmp(text, "Good", 4) == 0;
}

static void show_buttons(bool pass) {
  hide_pass_button = pass ? 0 : 1;
  ui_draw_buttons(pass ? "成功" : nullptr, nullptr, "失败");
}

// ---- worker ----
// Phase 1: waits for a healthy battery or a charger. False when the
// screen was closed meanwhile.
static bool charge_wait_battery() {
  for (;;) {
    if (battery_online() || !charge_running) break;
    if (charge_get_usbin() == 1 || charge_get_acin() == 1) {
      enable_charge();
      show_buttons(true);
      break;
    }
    ui_set_color(UI_COLOR_RED);
    int next = ui_show_text(2, 0, "当前未在充电");
    gr_flip();
    usleep(100 * 1000);
    ui_clear_rows(2, next - 2);
    show_buttons(false);
  }
  usleep(100 * 1000);
  return charge_running;
}

// The external chip's rule, from the row of its current line.
static void charge_decide_gauge(int row) {
  char line[64];
  gauge_read_ok = true;
  sleep(2);
  int i1 = battery_current();
  ui_set_color(UI_COLOR_GREEN);
  snprintf(line, sizeof line, "%s%d %s", "流入电池电流:", i1, "mA");
  int next = ui_show_text(row, 0, line);
  if (gauge_read_ok && i1 >= kGaugePassFrom) {
    ui_show_text(next, 0, "测试成功!");
    gr_flip();
    sleep(2);
    ui_push_key(UI_PUSH_PASS);
    disable_charge();
    return;
  }
  gr_flip();
  disable_charge();
  sleep(2);
  int i2 = battery_current();
  ui_clear_rows(row, 2);
  ui_set_color(UI_COLOR_GREEN);
  snprintf(line, sizeof line, "%s%d %s", "流入电池电流:", i2, "mA");
  next = ui_show_text(row, 0, line);
  gr_flip();
  enable_charge();
  sleep(2);
  int i3 = battery_current();
  ui_clear_rows(row, 2);
  ui_set_color(UI_COLOR_GREEN);
  snprintf(line, sizeof line, "%s%d %s", "流入电池电流:", i3, "mA");
  next = ui_show_text(row, 0, line);
  gr_flip();
  disable_charge();
  int diff1 = i1 - i2;
  int diff2 = i3 - i2;
  FT_LOGD("mmitest cur_diff1=%d,cur_diff2=%d", diff1, diff2);
  bool pass = i3 > kGaugePassFrom || (diff1 > kGaugeRiseAbove && diff2 > kGaugeRiseAbove);
  if (!gauge_read_ok) FT_LOGE_TEXT("mmitest the fuel gauge could not be read: no current measured");
  if (gauge_read_ok && pass) {
    ui_set_color(UI_COLOR_GREEN);
    ui_show_text(next, 0, "测试成功!");
    gr_flip();
    sleep(1);
    ui_push_key(UI_PUSH_PASS);
    return;
  }
  ui_set_color(UI_COLOR_RED);
  ui_show_text(next, 0, "测试失败!");
  gr_flip();
  sleep(2);
  ui_push_key(UI_PUSH_FAIL);
}

// The platform chip's rule, from the row of its current line.
static void charge_decide_platform(int row, int average, float battery_volts) {
  char line[64];
  snprintf(line, sizeof line, "%s%d%s", "充电电流:", average, "mA");
  int next = ui_show_text(row, 0, line);
  disable_charge();
  if (average > kPlatformPassAbove) {
    ui_push_key(UI_PUSH_PASS);
    ui_set_color(UI_COLOR_GREEN);
    ui_show_text(next, 0, "测试成功!");
    gr_flip();
    sleep(2);
    return;
  }
  ui_set_color(UI_COLOR_RED);
  if (battery_volts >= kFullVoltage) next = ui_show_text(next, 0, "请使用未充满电池测试");
  ui_show_text(next, 0, "测试失败!");
  gr_flip();
  sleep(2);
  ui_push_key(UI_PUSH_FAIL);
}

static void* charge_thread(void*) {
  ext_charge_ic = false;
  if (!charge_wait_battery()) return nullptr;
  char line[64];
  while (charge_running) {
    // Battery voltage.
    float volts = charge_get_batvol();
    snprintf(line, sizeof line, "%s%.2f %s", "电池电压:", static_cast<double>(volts), "V");
    ui_clear_rows(2, 5);
    ui_set_color(UI_COLOR_WHITE);
    int row = ui_show_text(2, 0, line);

    // Charger.
    int usb = charge_get_usbin();
    int ac = charge_get_acin();
    if (usb == 1 || ac == 1) {
      show_buttons(true);
      enable_charge();
    } else {
      show_buttons(false);
    }

    // Current.
    char current[kCurrentText] = {0};
    charge_get_chrcur(current, sizeof current);
    FT_LOGD("mmitest extic_charge=%s", current);
    int average = 0;
    if (strstr(current, "ext charge ic") != nullptr) {
      ext_charge_ic = true;
    } else if (strstr(current, "discharging") != nullptr) {
      ui_set_color(UI_COLOR_RED);
      ui_show_text(row, 0, "当前未在充电");
      gr_flip();
      continue;
    } else {
      int samples[kSamples];
      for (int& sample : samples) {
        char text[kCurrentText] = {0};
        charge_get_chrcur(text, sizeof text);
        sample = charge_atoi(text);
        usleep(10);
      }
      int sum = 0;
      average = charge_average(samples, kSamples, &sum);
      FT_LOGD("mmitest current after=%d, charge current=%d", sum, average);
    }

    if (hide_pass_button) {
      ui_set_color(UI_COLOR_RED);
      ui_show_text(row, 0, "当前未在充电");
      gr_flip();
      continue;
    }
    ui_set_color(UI_COLOR_GREEN);
    row = ui_show_text(row, 0, "当前正在充电...");
    gr_flip();
    ui_set_color(UI_COLOR_WHITE);
    snprintf(line, sizeof line, "%s%s", "充电器类型:", usb == 1 ? "USB" : "AC");
    row = ui_show_text(row, 0, line);
    gr_flip();
    float charger_volts = charge_get_chrvol();
    snprintf(line, sizeof line, "%s%.2f %s", "充电电压:", static_cast<double>(charger_volts), "V");
    row = ui_show_text(row, 0, line);
    gr_flip();

    if (ext_charge_ic) {
      charge_decide_gauge(row);
    } else {
      charge_decide_platform(row, average, volts);
    }
    return nullptr;
  }
  return nullptr;
}

// ---- entry function ----
int test_charge_start() {
  ui_clear_screen();
  ui_show_title("- 充电");
  gr_flip();
  FT_LOGD("start");
  charge_running = true;
  pthread_t worker;
  bool started = pthread_create(&worker, nullptr, charge_thread, nullptr) == 0;
  if (!started) FT_LOGE(6, "mmitest create charge thread failed");
  hide_pass_button = 1;
  usleep(10 * 1000);
  int result = ui_handle_button("成功", nullptr, "失败");
  charge_running = false;
  if (started) pthread_join(worker, nullptr);
  save_result(CASE_TEST_CHARGE, result);
  hide_pass_button = 0;
  return result;
}
