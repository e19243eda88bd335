// The Bluetooth test: switch the adapter on through the Bluetooth hardware
// module, discover until the first remote device answers (or the time is
// up), switch the adapter off again, and pass when a device is listed. The
// same scan runs without a screen in the automatic run's background
// (eng_bt_scan_start); its pre-test only reads the list it left.
//
// A scan's states: idle -> module opened, enable asked -> adapter on
// (bt_adapter_sem) -> discovering -> discovery stopped (bt_discovery_sem,
// or 20 s) -> disable asked -> adapter off (bt_adapter_sem, or 3 s) ->
// cleaned up -> idle. bt_scan_running marks the whole span, so the test
// screen never starts a second scan over a background one.
//
// The module calls the callbacks below on threads of its own; they write
// the device list and bt_enabled and signal the two semaphores. What a
// report hands over is bounded here: at most kBtMaxDevices devices, names
// cut to 248 bytes, addresses read no further than their length.

// ---- includes ----
#include <hardware/bluetooth.h>
#include <hardware/hardware.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "base/results.h"
#include "graphics/graphics.h"
#include "tests/wireless/wireless_tests.h"
#include "ui/ui.h"

// ---- constants ----
static constexpr int kAdapterWaitSeconds = 3;
static constexpr int kDiscoveryWaitSeconds = 20;
static constexpr int kListRow = 4;
static constexpr int kShownDevices = 5;
static const char* const kStatusNames[] = {
    "BT_STATUS_SUCCESS", "BT_STATUS_FAIL", "BT_STATUS_NOT_READY", "BT_STATUS_NOMEM",
    "BT_STATUS_BUSY",    "BT_STATUS_DONE", "BT_STATUS_UNSUPPORTED",
};
static const char* const kConfigFiles[] = {
    "rm -f /data/misc/bluedroid/bt_config.xml",
    "rm -f /data/misc/bluedroid/bt_config.new",
    "rm -f /data/misc/bluedroid/bt_config.old",
};

// ---- state ----
BtDevice bt_device_list[kBtMaxDevices];
std::atomic<int> bt_device_count;
std::atomic<bool> bt_enabled;
std::atomic<bool> bt_scan_running;
static sem_t bt_adapter_sem;
static sem_t bt_discovery_sem;
static const bt_interface_t* bt_interface;
static hw_device_t* bt_device;
static std::atomic<int> bt_status;  // also set by the device-found callback
// The wake-alarm timer: made on the first call, bound to that call's
// callback and data for the rest of the program.
static pthread_mutex_t bt_alarm_lock = PTHREAD_MUTEX_INITIALIZER;
static bool bt_alarm_made;
static timer_t bt_alarm_timer;
static alarm_cb bt_alarm_callback;
static void* bt_alarm_data;

// ---- requests ----
static const char* status_name(int status) {
  if (status >= 0 && status < static_cast<int>(sizeof kStatusNames / sizeof kStatusNames[0])) {
    return kStatusNames[status];
  }
  return "unknown status code";
}

static void check_return_status(int status) {
  if (status == BT_STATUS_SUCCESS) {
    FT_LOGD("mmitest HAL REQUEST SUCCESS");
  } else {
    FT_LOGD("mmitest HAL REQUEST FAILED status : %d (%s)", status, status_name(status));
  }
}

static void eng_bt_cancel_discovery() {
  if (!bt_enabled) {
    FT_LOGD("Bluetooth must be enabled for bt cancel discovery to work.");
    return;
  }
  bt_status = bt_interface ? bt_interface->cancel_discovery() : BT_STATUS_NOT_READY;
  check_return_status(bt_status);
}

// ---- callbacks (module threads) ----
static void adapter_state_changed(bt_state_t state) {
  FT_LOGD("ADAP TER STATE UPDATED : %s", state != BT_STATE_OFF ? "ON" : "OFF");
  if (state == BT_STATE_ON) {
    int mode = BT_SCAN_MODE_CONNECTABLE_DISCOVERABLE;
    bt_property_t property{BT_PROPERTY_ADAPTER_SCAN_MODE, 1, &mode};
    if (bt_interface) check_return_status(bt_interface->set_adapter_property(&property));
    bt_enabled = true;
  } else {
    bt_enabled = false;
  }
  sem_post(&bt_adapter_sem);
}

void bt_read_properties(int property_count, const bt_property_t* properties, BtDevice* device) {
  memset(device, 0, sizeof *device);
  if (properties == nullptr) return;
  for (int i = 0; i < property_count; ++i) {
    const bt_property_t& p = properties[i];
    if (p.val == nullptr || p.len <= 0) continue;
    if (p.type == BT_PROPERTY_BDADDR) {
      size_t n = static_cast<size_t>(p.len) < sizeof device->address ? static_cast<size_t>(p.len)
                                                                      : sizeof device->address;
      memset(device->address, 0, sizeof device->address);
      memcpy(device->address, p.val, n);
      const uint8_t* a = device->address;
      snprintf(device->mac_text, sizeof device->mac_text, "%02X:%02X:%02X:%02X:%02X:%02X", a[0],
               a[1], a[2], a[3], a[4], a[5]);
    } else if (p.type == BT_PROPERTY_BDNAME) {
      size_t n = static_cast<size_t>(p.len) < sizeof device->name - 1 ? static_cast<size_t>(p.len)
                                                                       : sizeof device->name - 1;
      memcpy(device->name, p.val, n);
      device->name[n] = '\0';
    }
  }
}

void device_found_cb(int property_count, bt_property_t* properties) {
  BtDevice found;
  bt_read_properties(property_count, properties, &found);
  int count = bt_device_count;
  for (int i = 0; i < count && i < kBtMaxDevices; ++i) {
    if (memcmp(bt_device_list[i].address, found.address, sizeof found.address) == 0) return;
  }
  if (count >= kBtMaxDevices) return;
  bt_device_list[count] = found;
  bt_device_count = count + 1;
  FT_LOGD("mmitest found Number:%02X  MAC: %s Name: %s ", count, found.mac_text, found.name);
  eng_bt_cancel_discovery();
}

static void discovery_state_changed_cb(bt_discovery_state_t state) {
  if (state == BT_DISCOVERY_STOPPED) {
    FT_LOGD("mmitest BT Discovery State Changed: BT_DISCOVERY_STOPPED");
    sem_post(&bt_discovery_sem);
  } else if (state == BT_DISCOVERY_STARTED) {
    FT_LOGD("mmitest BT Discovery State Changed: BT_DISCOVERY_STARTED");
  } else {
    FT_LOGD("mmitest BT Discovery State Changed: BT_DISCOVERY_ERROR");
  }
}

static void thread_event_cb(bt_cb_thread_evt event) {
  FT_LOGD("mmitest callback thread %s", event == ASSOCIATE_JVM ? "started" : "ended");
}

static void bt_alarm_fired(union sigval) {
  if (bt_alarm_callback) bt_alarm_callback(bt_alarm_data);
}

static bool bt_set_wake_alarm(uint64_t delay_ms, bool should_wake, alarm_cb callback, void* data) {
  (void)should_wake;
  pthread_mutex_lock(&bt_alarm_lock);
  if (!bt_alarm_made) {
    bt_alarm_callback = callback;
    bt_alarm_data = data;
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD;
    event.sigev_notify_function = bt_alarm_fired;
    if (timer_create(CLOCK_MONOTONIC, &event, &bt_alarm_timer) == 0) {
      bt_alarm_made = true;
    } else {
      FT_LOGE(1, "mmitest timer_create failed");
    }
  }
  if (bt_alarm_made) {
    itimerspec alarm{};
    alarm.it_value.tv_sec = static_cast<time_t>(delay_ms / 1000);
    alarm.it_value.tv_nsec = static_cast<long>(delay_ms % 1000) * 1000000;
    if (alarm.it_value.tv_sec == 0 && alarm.it_value.tv_nsec == 0) alarm.it_value.tv_nsec = 1;
    timer_settime(bt_alarm_timer, 0, &alarm, nullptr);
  }
  pthread_mutex_unlock(&bt_alarm_lock);
  return true;
}

static int bt_acquire_wake_lock(const char*) { return 0; }
static int bt_release_wake_lock(const char*) { return 0; }

static bt_callbacks_t bt_callbacks = {
    sizeof(bt_callbacks_t), adapter_state_changed, nullptr, nullptr, device_found_cb,
    discovery_state_changed_cb, nullptr, nullptr, nullptr, nullptr, thread_event_cb,
    nullptr, nullptr, nullptr,
};

static bt_os_callouts_t bt_callouts = {
    sizeof(bt_os_callouts_t), bt_set_wake_alarm, bt_acquire_wake_lock, bt_release_wake_lock,
};

// ---- scan ----
static void eng_bt_init() {
  check_return_status(bt_interface->init(&bt_callbacks));
  bt_status = bt_interface->set_os_callouts(&bt_callouts);
  check_return_status(bt_status);
}

static void eng_bt_enable() {
  if (bt_enabled) {
    FT_LOGD("Bluetooth is already enabled");
    bt_status = BT_STATUS_SUCCESS;
    return;
  }
  bt_status = bt_interface->enable(false);
  check_return_status(bt_status);
}

static void eng_bt_disable() {
  if (!bt_enabled) {
    FT_LOGD("Bluetooth is already disabled");
    return;
  }
  bt_status = bt_interface ? bt_interface->disable() : BT_STATUS_NOT_READY;
  check_return_status(bt_status);
}

static void eng_bt_start_discovery() {
  if (!bt_enabled) {
    FT_LOGD("mmitest Bluetooth must be enabled for bt scan to work.");
    return;
  }
  bt_status = bt_interface->start_discovery();
  check_return_status(bt_status);
}

int eng_bt_open() {
  const hw_module_t* module = nullptr;
  hw_device_t* device = nullptr;
  if (hw_get_module(BT_HARDWARE_MODULE_ID, &module) == 0 && module->methods &&
      module->methods->open(module, BT_STACK_MODULE_ID, &device) == 0 && device) {
    bt_device = device;
    bt_interface = reinterpret_cast<bluetooth_device_t*>(device)->get_bluetooth_interface();
  }
  if (bt_interface == nullptr) {
    FT_LOGD("mmitest BT MMI:HAL failed to initialize, exit");
    return -1;
  }
  eng_bt_init();
  eng_bt_enable();
  return bt_status == BT_STATUS_SUCCESS ? 0 : -1;
}

// Waits for `sem` until `seconds` past now on the real-time clock; false
// on time-out (errno ETIMEDOUT) or when the clock cannot be read.
static bool wait_sem(sem_t* sem, int seconds) {
  timespec deadline{};
  if (clock_gettime(CLOCK_REALTIME, &deadline) != 0) {
    FT_LOGE(2, "clock_gettime fail.");
    return true;  // no deadline: go on with the next step
  }
  deadline.tv_sec += seconds;
  int rc;
  do {
    rc = sem_timedwait(sem, &deadline);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

void eng_bt_get_discovery_result(int count) {
  FT_LOGD("The Discoveryed Bluetooth Device List:");
  for (int i = 0; i < count && i < kBtMaxDevices; ++i) {
    FT_LOGD("Number:%02X  MAC: %s Name: %s ", i, bt_device_list[i].mac_text,
            bt_device_list[i].name);
  }
}

void eng_bt_scan_start() {
  FT_LOGD("mmitest test scan begin");
  for (const char* command : kConfigFiles) {
    if (system(command) != 0) FT_LOGE(3, "mmitest %s failed", command);
  }
  sem_init(&bt_adapter_sem, 0, 0);
  sem_init(&bt_discovery_sem, 0, 0);
  bt_scan_running = true;
  if (eng_bt_open() == 0) {
    if (!wait_sem(&bt_adapter_sem, kAdapterWaitSeconds)) {
      FT_LOGE(4, "wait for sem eng_bt_open timout.");
    } else {
      FT_LOGD("start: eng_bt_start_discovery(), bt_enabled=%d", bt_enabled ? 1 : 0);
      sleep(1);
      eng_bt_start_discovery();
      if (!wait_sem(&bt_discovery_sem, kDiscoveryWaitSeconds)) {
        FT_LOGE(5, "wait for sem eng_bt_open timout");
      }
    }
  }
  FT_LOGD("BT_DISCOVERY_STOPPED && start : eng_bt_disable");
  eng_bt_disable();
  if (!wait_sem(&bt_adapter_sem, kAdapterWaitSeconds)) {
    FT_LOGE(6, "wait for sem eng_bt_disbale timout");
  }
  if (bt_interface) {
    // The module's callback thread ends within its clean-up, so no
    // callback can touch the semaphores once they are destroyed below.
    bt_interface->cleanup();
    check_return_status(BT_STATUS_SUCCESS);
    if (bt_device && bt_device->close) bt_device->close(bt_device);
  }
  bt_interface = nullptr;
  bt_device = nullptr;
  bt_scan_running = false;
  sem_destroy(&bt_adapter_sem);
  sem_destroy(&bt_discovery_sem);
  FT_LOGD("mmitest test scan end");
}

// ---- screen ----
int eng_bt_display() {
  int row = kListRow;
  int count = bt_device_count;
  char line[32];
  for (int i = 0; i < count && i < kBtMaxDevices; ++i) {
    ui_set_color(UI_COLOR_GREEN);
    snprintf(line, sizeof line, "%s :", bt_device_list[i].mac_text);
    row = ui_show_text(row, 0, line);
    ui_set_color(UI_COLOR_WHITE);
    row = ui_show_text(row, 0, bt_device_list[i].name);
    FT_LOGD("Display->Number:%02X  MAC: %s Name: %s ", i, bt_device_list[i].mac_text,
            bt_device_list[i].name);
    if (i == kShownDevices - 1) {
      row = ui_show_text(row, 0, "... ...");
      break;
    }
  }
  int ret;
  if (count > 0) {
    ui_set_color(UI_COLOR_GREEN);
    ui_show_text(row, 0, "测试成功!");
    ret = 0;
  } else {
    ui_set_color(UI_COLOR_RED);
    ui_show_text(row, 0, "测试失败!");
    ret = -1;
  }
  gr_flip();
  return ret;
}

// ---- entry functions ----
int test_bt_pretest() {
  int result = bt_device_count > 0 ? RESULT_PASS : RESULT_FAIL;
  save_result(CASE_TEST_BT, result);
  return result;
}

int test_bt_start() {
  FT_LOGD("enter");
  ui_clear_screen();
  ui_show_title("- 蓝牙");
  ui_set_color(UI_COLOR_WHITE);
  int result;
  if (bt_scan_running) {
    ui_show_text(3, 0, "蓝牙正在后台测试,请稍候测试");
    gr_flip();
    result = RESULT_NOT_TESTED;
  } else {
    ui_show_text(2, 0, "扫描中...");
    gr_flip();
    eng_bt_scan_start();
    eng_bt_get_discovery_result(bt_device_count);
    result = eng_bt_display() == 0 ? RESULT_PASS : RESULT_FAIL;
  }
  memset(bt_device_list, 0, sizeof bt_device_list);
  bt_device_count = 0;
  sleep(2);
  save_result(CASE_TEST_BT, result);
  return result;
}
