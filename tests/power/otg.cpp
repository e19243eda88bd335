// The USB OTG test: asks the operator to plug an OTG cable with a USB
// stick into the phone and shows whether the phone became USB host and
// found the stick, with its capacity. One of three kinds of OTG hardware
// is detected by its sysfs nodes (a USB 2.0 controller with type-A
// detection, a Type-C dual-role port, a USB 3.0 controller). A worker
// polls the nodes and draws; the operator passes once a stick is shown;
// the worker itself ends the test only with a fail key (no cable or stick
// in time) or a back key (no OTG hardware).
//
// A status node whose text means nothing (unreadable, garbled) is read
// again after a short pause instead of at once, and the screen of a cable
// found is refreshed ten times a second, so that neither keeps the
// processor busy; the worker ends after queueing the back key, so that no
// second one is left for the menu.

// ---- includes ----
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "base/results.h"
#include "graphics/graphics.h"
#include "tests/power/power_tests.h"
#include "ui/ui.h"

// ---- constants ----
static constexpr const char* kTypeADetect = "/sys/bus/platform/drivers/dwc_otg/is_support_otg";
static constexpr const char* kUsb3Detect = "/sys/devices/soc/soc:ap-ahb/20500000.usb3/host_enable";
static constexpr const char* kTypeCDetect = "/sys/class/dual_role_usb/zelk_dual_role_usb/device/bbat_typec_ctrl";
// The type-A port's nodes are relative to the working directory, "/".
static constexpr const char* kTypeACable = "sys/devices/20200000.usb/otg_status";
static constexpr const char* kTypeAMode = "sys/devices/20200000.usb/mode";
static constexpr const char* kTypeCRole = "/sys/class/dual_role_usb/zelk_dual_role_usb/data_role";
static constexpr const char* kUsb3Cable = "/sys/devices/soc/soc:ap-ahb/20500000.usb3/otg_status";
static constexpr const char* kGadgetState = "/sys/class/android_usb/android0/state";
static constexpr const char* kStickDir = "/sys/block/sda";
static constexpr const char* kStickSize = "/sys/block/sda/size";
static constexpr int kCableCountdown = 30;
static constexpr int kStickCountdown = 10;
static constexpr useconds_t kUnknownPause = 50 * 1000;
static constexpr useconds_t kRefreshPause = 100 * 1000;

// ---- state ----
static std::atomic<bool> otg_running;
static std::atomic<int> otg_type;
static std::atomic<int> otg_row;

int otg_typec_role(const char* text) {
  if (strstr(text, "none")) return OTG_NO_CABLE;
  if (strstr(text, "device")) return OTG_DEVICE;
  if (strstr(text, "host")) return OTG_HOST;
  return OTG_UNKNOWN;
}

int otg_typea_status(const char* cable, const char* mode) {
  if (strstr(cable, "high")) return OTG_NO_CABLE;
  if (!strstr(cable, "low")) return OTG_UNKNOWN;
  if (strstr(mode, "Mode = 0x1")) return OTG_HOST;
  if (strstr(mode, "Mode = 0x0")) return OTG_DEVICE;
  return OTG_UNKNOWN;
}

int otg_usb3_status(const char* cable, const char* gadget) {
  if (strstr(cable, "low")) return OTG_HOST;
  if (!strstr(cable, "high")) return OTG_UNKNOWN;
  return strstr(gadget, "CONFIGURED") ? OTG_DEVICE : OTG_NO_CABLE;
}

// Reads up to `count` bytes of a node into a zero-filled buffer of at
// least count + 1 bytes; false when it cannot be opened.
static bool read_node(const char* path, char* buffer, size_t count) {
  memset(buffer, 0, count + 1);
  int fd = open(path, O_RDONLY);
  if (fd < 0) return false;
  ssize_t n = read(fd, buffer, count);
  if (n < 0) buffer[0] = '\0';
  close(fd);
  return true;
}

static void show_buttons(bool pass) {
  hide_pass_button = pass ? 0 : 1;
  ui_draw_buttons(pass ? "成功" : nullptr, nullptr, "失败");
}

int is_support_otg() {
  char text[16];
  int type = -1;
  if (access(kTypeADetect, F_OK) == 0) {
    if (read_node(kTypeADetect, text, 1) && text[0] == '1') type = 1;
  } else if (access(kUsb3Detect, F_OK) == 0) {
    if (read_node(kUsb3Detect, text, 10) && strstr(text, "enable")) type = 3;
  } else if (access(kTypeCDetect, F_OK) == 0) {
    if (read_node(kTypeCDetect, text, 10) && strstr(text, "enable")) type = 2;
  }
  if (type == 1) FT_LOGD("support type_A OTG");
  if (type == 2) FT_LOGD("support type_C OTG");
  if (type == 3) FT_LOGD("support USB3 OTG");
  if (type > 0) otg_type = type;
  return type;
}

// One reading of each kind's status nodes.
static int read_typec(const char* caller) {
  char role[16];
  if (!read_node(kTypeCRole, role, 10)) {
    FT_LOGE_AS(caller, 1, "open OTG_TPYEC_STATUS_PATH failed");
    return OTG_UNKNOWN;
  }
  return otg_typec_role(role);
}

static int read_typea(const char* caller) {
  char cable[8], mode[16] = {0};
  read_node(kTypeACable, cable, 4);
  if (strstr(cable, "low")) read_node(kTypeAMode, mode, 12);
  int status = otg_typea_status(cable, mode);
  if (status == OTG_HOST) FT_LOGD_AS(caller, "mmitest %s  Mode = 0x1", kTypeAMode);
  if (status == OTG_DEVICE) FT_LOGD_AS(caller, "insert as host");
  return status;
}

static int read_usb3(const char* caller) {
  char cable[8], gadget[16] = {0};
  read_node(kUsb3Cable, cable, 4);
  if (strstr(cable, "high")) read_node(kGadgetState, gadget, 12);
  int status = otg_usb3_status(cable, gadget);
  if (status == OTG_HOST) FT_LOGD_AS(caller, "insert as host");
  if (status == OTG_DEVICE) FT_LOGD_AS(caller, "insert as device");
  return status;
}

// Waits for a cable: 1 host, 2 device, 0 time-out (the fail key has been
// queued), -1 the screen was closed.
static int otg_wait_cable(const char* caller, int (*read_status)(const char*)) {
  int n = kCableCountdown;
  for (;;) {
    otg_row = 3;
    int status = read_status(caller);
    if (status == OTG_HOST || status == OTG_DEVICE) {
      if (otg_type == 2) FT_LOGD_AS(caller, "insert as %s", status == OTG_HOST ? "host" : "device");
      return status;
    }
    if (status == OTG_NO_CABLE) {
      ui_clear_rows(otg_row, 4);
      ui_set_color(UI_COLOR_RED);
      if (n < 2) break;
      int row = ui_show_text(otg_row, 0, "OTG线未插入");
      char line[64];
      snprintf(line, sizeof line, "%s, %ds", "请在30s内插入OTG线及U盘", n);
      ui_show_text(row, 0, line);
      gr_flip();
      sleep(1);
      show_buttons(false);
      --n;
    } else {
      usleep(kUnknownPause);
    }
    if (!otg_running) return -1;
  }
  ui_show_text(otg_row, 0, "未检测到U盘");
  gr_flip();
  sleep(1);
  ui_push_key(UI_PUSH_FAIL);
  otg_running = false;
  return 0;
}

int check_typeA_otg_status() { return otg_wait_cable(__func__, read_typea); }
int check_typeC_otg_status() { return otg_wait_cable(__func__, read_typec); }
int check_usb3_otg_status() { return otg_wait_cable(__func__, read_usb3); }

static int check_status(int type) {
  if (type == 1) return check_typeA_otg_status();
  if (type == 2) return check_typeC_otg_status();
  return check_usb3_otg_status();
}

// Waits up to 10 s for the stick and shows its size.
void get_udisk_size() {
  int row = otg_row;
  int n = kStickCountdown;
  char line[64];
  while (n != 0) {
    otg_row = row;
    ui_clear_rows(row, 2);
    if (access(kStickDir, F_OK) == 0) {
      ui_set_color(UI_COLOR_GREEN);
      int next = ui_show_text(row, 0, "检测到U盘");
      char text[65];
      unsigned long long sectors = 0;
      int read_len = 0;
      int fd = open(kStickSize, O_RDONLY);
      if (fd >= 0) {
        memset(text, 0, sizeof text);
        read_len = static_cast<int>(read(fd, text, 64));
        close(fd);
        if (read_len <= 0 || !parse_sectors(text, static_cast<size_t>(read_len), &sectors)) sectors = 0;
      }
      FT_LOGD("%s /sys/block/sda/size value = %lu, read_len = %d \n", "mmitest",
              static_cast<unsigned long>(sectors), read_len);
      snprintf(line, sizeof line, "%s %ld MB", "U盘容量:", static_cast<long>(sectors >> 11));
      otg_row = ui_show_text(next, 0, line);
      gr_flip();
      show_buttons(true);
      return;
    }
    if (otg_type == 1 || otg_type == 2) {
      if (check_status(otg_type) <= 0) return;
    }
    otg_row = row;
    ui_set_color(UI_COLOR_RED);
    if (n < 2) {
      ui_show_text(row, 0, "未检测到U盘");
      gr_flip();
      ui_push_key(UI_PUSH_FAIL);
      otg_running = false;
    } else {
      snprintf(line, sizeof line, "%s, %ds", "正在检测U盘...", n);
      ui_show_text(row, 0, line);
      gr_flip();
      sleep(1);
      --n;
    }
    show_buttons(false);
    if (!otg_running) return;
  }
}

// ---- worker ----
static void* otg_thread(void*) {
  while (otg_running) {
    otg_row = 3;
    int type = is_support_otg();
    if (type < 0) {
      ui_set_color(UI_COLOR_RED);
      ui_show_text(otg_row, 0, "不支持OTG功能");
      gr_flip();
      usleep(500 * 1000);
      show_buttons(false);
      ui_push_key(UI_PUSH_BACK);
      return nullptr;
    }
    int status = check_status(type);
    if (status > 0) {
      otg_row = 3;
      ui_clear_rows(3, 2);
      ui_set_color(UI_COLOR_GREEN);
      otg_row = ui_show_text(otg_row, 0, "OTG线已插入");
      if (status == OTG_DEVICE) {
        otg_row = ui_show_text(otg_row, 0, "DEVICE端");
        gr_flip();
        if (type == 2 || type == 3) sleep(1);
      } else {
        otg_row = ui_show_text(otg_row, 0, "HOST端");
        get_udisk_size();
      }
      gr_flip();
      usleep(kRefreshPause);
    }
  }
  return nullptr;
}

// ---- entry function ----
int test_otg_start() {
  ui_clear_screen();
  ui_show_title("- OTG测试");
  ui_set_color(UI_COLOR_WHITE);
  ui_show_text(2, 0, "OTG测试开始：");
  gr_flip();
  otg_running = true;
  pthread_t worker;
  bool started = pthread_create(&worker, nullptr, otg_thread, nullptr) == 0;
  if (!started) FT_LOGE(2, "mmitest create otg thread failed");
  hide_pass_button = 1;
  usleep(10 * 1000);
  int result = ui_handle_button("成功", nullptr, "失败");
  otg_running = false;
  if (started) pthread_join(worker, nullptr);
  save_result(CASE_TEST_OTG, result);
  hide_pass_button = 0;
  return result;
}
