// The WiFi test: load the driver, start the supplicant, ask it for a scan,
// parse the access points it saw and pass when there is at least one. The
// same scan runs without a screen in the automatic run's background
// (eng_wifi_scan_start), whose count the pre-test reads afterwards.
//
// Threads: the caller (the test screen or the automatic run's background
// thread), wifiEventLoop (supplicant events) and wifiScanThread (one scan
// with retries), both detached. wifi_status_sem tells the caller that WiFi
// was opened or that a scan thread ended; the event loop tells the scan
// thread that results are ready through wifi_scan_done, with the flag
// wifi_scan_ready beside it so that an event that comes before the scan
// thread waits is not lost.
//
// Waits on wifi_status_sem are taken only when something is bound to
// signal it (WiFi was opened just now, or a scan thread runs), and then
// for a bounded time: a second background start while WiFi is open and
// idle would otherwise wait for ever.

// ---- includes ----
#include <hardware_legacy/wifi.h>
#include <netutils/ifc.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "base/results.h"
#include "graphics/graphics.h"
#include "tests/wireless/wireless_tests.h"
#include "ui/ui.h"

// ---- constants ----
static constexpr const char kInterface[] = "wlan0";
static constexpr int kCommandTries = 3;
static constexpr int kConnectTries = 5;
static constexpr int kScanTries = 3;
static constexpr int kScanWaitSeconds = 4;
static constexpr useconds_t kRetryPause = 1400 * 1000;
static constexpr int kScanReplySize = 64;
static constexpr int kResultsReplySize = 4096;
static constexpr int kEventSize = 128;
// Longer than any scan thread takes when the supplicant answers at all.
static constexpr int kStatusWaitSeconds = 120;

// ---- state ----
WifiAp wifi_ap_list[kWifiMaxAps];
int wifi_ap_count;
std::atomic<int> wifi_status;
static sem_t wifi_status_sem;
static pthread_once_t wifi_sem_once = PTHREAD_ONCE_INIT;
static pthread_mutex_t wifi_scan_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t wifi_scan_done = PTHREAD_COND_INITIALIZER;
// Set by the event loop under wifi_scan_lock when results are ready;
// cleared by the scan before it asks for a scan.
static bool wifi_scan_ready;
static std::atomic<bool> wifi_event_loop_running;
// Each opened WiFi has an event loop of its own; a loop left over from an
// earlier opening ends instead of reading the new connection's events.
static std::atomic<int> wifi_loop_generation;

static void wifi_sem_init() { sem_init(&wifi_status_sem, 0, 0); }

// Empties the semaphore (sets it to 0).
static void wifi_status_reset() {
  pthread_once(&wifi_sem_once, wifi_sem_init);
  while (sem_trywait(&wifi_status_sem) == 0) {
  }
}

static void wifi_status_signal() {
  pthread_once(&wifi_sem_once, wifi_sem_init);
  sem_post(&wifi_status_sem);
}

// Waits for the semaphore, at most kStatusWaitSeconds; false on time-out.
static bool wifi_status_wait() {
  pthread_once(&wifi_sem_once, wifi_sem_init);
  timespec deadline{};
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += kStatusWaitSeconds;
  int rc;
  do {
    rc = sem_timedwait(&wifi_status_sem, &deadline);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) FT_LOGE(1, "wait for wifi status timeout");
  return rc == 0;
}

// ---- supplicant commands and scan results ----
int wifiCommand(const char* command, char* reply, int reply_len) {
  if (command == nullptr || reply == nullptr || reply_len < 1) return -1;
  char cmd[64];
  snprintf(cmd, sizeof cmd, "IFNAME=%s %s", kInterface, command);
  FT_LOGD("'mInterfaceCmd=%s!", cmd);
  for (int i = 0; i < kCommandTries; ++i) {
    size_t len = static_cast<size_t>(reply_len - 1);
    int ret = wifi_command(cmd, reply, &len);
    if (ret == 0) {
      if (len > static_cast<size_t>(reply_len - 1)) len = static_cast<size_t>(reply_len - 1);
      reply[len] = '\0';
      return static_cast<int>(len);
    }
    FT_LOGE(2, "'%s'(%d): error", cmd, ret);
    sleep(1);
  }
  FT_LOGD("'%s' retry %d, always fail!", cmd, kCommandTries);
  return -1;
}

// Copies the field at p (up to a tab or `end`) into out, at most size - 1
// bytes; returns where the field ends.
static const char* copy_field(const char* p, const char* end, char* out, size_t size) {
  size_t n = 0;
  while (p < end && *p != '\t') {
    if (n + 1 < size) out[n++] = *p;
    ++p;
  }
  out[n] = '\0';
  return p;
}

// Passes a field's tab and one more tab right behind it.
static const char* skip_tabs(const char* p, const char* end) {
  if (p < end && *p == '\t') ++p;
  if (p < end && *p == '\t') ++p;
  return p;
}

void wifiParseLine(const char* line_start, const char* line_end, WifiAp* ap) {
  char number[32];
  const char* p = copy_field(line_start, line_end, ap->bssid, sizeof ap->bssid);
  p = skip_tabs(p, line_end);
  p = copy_field(p, line_end, number, sizeof number);
  ap->freq = static_cast<int>(strtol(number, nullptr, 10));
  p = skip_tabs(p, line_end);
  p = copy_field(p, line_end, number, sizeof number);
  ap->signal = static_cast<int>(strtol(number, nullptr, 10));
  p = skip_tabs(p, line_end);
  while (p < line_end && *p != '\t') ++p;  // flags
  p = skip_tabs(p, line_end);
  copy_field(p, line_end, ap->ssid, sizeof ap->ssid);
  FT_LOGD("mac = %s, name = %s, sig = %d, freq = %d", ap->bssid, ap->ssid, ap->signal, ap->freq);
}

int wifi_parse_scan_results(const char* text, WifiAp* list, int max) {
  if (text == nullptr || list == nullptr || max < 1) return -1;
  const char* end = text + strlen(text);
  const char* p = strchr(text, '\n');
  p = p ? p + 1 : end;  // the column header
  int num = 0;
  while (p < end && num < max) {
    const char* line_end = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
    if (line_end == nullptr) line_end = end;
    memset(&list[num], 0, sizeof list[num]);
    wifiParseLine(p, line_end, &list[num]);
    ++num;
    p = line_end < end ? line_end + 1 : end;
  }
  return num;
}

int wifiGetScanResult(WifiAp* list, int max) {
  if (list == nullptr || max < 1) return -1;
  static char reply[kResultsReplySize];
  int len = wifiCommand("SCAN_RESULTS", reply, sizeof reply);
  if (len <= 0 || strstr(reply, "bssid") == nullptr) {
    FT_LOGD("scan results fail: %s", len > 0 ? reply : "");
    return -2;
  }
  int num = wifi_parse_scan_results(reply, list, max);
  FT_LOGD("---- wifiGetScanResult exit. num = %d", num);
  return num;
}

int wifiSyncScanAP(WifiAp* list, int max) {
  if (list == nullptr || max < 1) return -1;
  pthread_mutex_lock(&wifi_scan_lock);
  wifi_scan_ready = false;
  pthread_mutex_unlock(&wifi_scan_lock);
  char reply[kScanReplySize];
  int len = wifiCommand("SCAN", reply, sizeof reply);
  if (len <= 0 || strstr(reply, "OK") == nullptr) {
    FT_LOGD("scan fail: %s", len > 0 ? reply : "");
    return -2;
  }
  timespec deadline{time(nullptr) + kScanWaitSeconds, 0};
  int rc = 0;
  pthread_mutex_lock(&wifi_scan_lock);
  while (!wifi_scan_ready && rc == 0) rc = pthread_cond_timedwait(&wifi_scan_done, &wifi_scan_lock, &deadline);
  pthread_mutex_unlock(&wifi_scan_lock);
  if (rc == 0) {
    FT_LOGD("wait done.");
  } else {
    errno = rc;
    FT_LOGE(3, "wait timeout or error!");
  }
  return wifiGetScanResult(list, max);
}

// ---- worker threads ----
static void* wifiEventLoop(void* arg) {
  int generation = static_cast<int>(reinterpret_cast<intptr_t>(arg));
  char buffer[kEventSize];
  while (wifi_event_loop_running && generation == wifi_loop_generation) {
    memset(buffer, 0, sizeof buffer);
    int n = wifi_wait_for_event(buffer, kEventSize - 1);
    if (n <= 0) continue;
    if (strstr(buffer, "SCAN-RESULTS") != nullptr) {
      FT_LOGD(".... scan complete ....");
      pthread_mutex_lock(&wifi_scan_lock);
      wifi_scan_ready = true;
      pthread_cond_signal(&wifi_scan_done);
      pthread_mutex_unlock(&wifi_scan_lock);
    }
    if (strstr(buffer, "TERMINATING") != nullptr) break;
  }
  return nullptr;
}

static void* wifiScanThread(void*) {
  for (int i = 0; i < kScanTries; ++i) {
    wifi_ap_count = wifiSyncScanAP(wifi_ap_list, kWifiMaxAps);
    if (wifi_ap_count != 0 || i + 1 == kScanTries) break;
    usleep(kRetryPause);
    FT_LOGD("---- wifi retry scan ----");
  }
  wifi_status &= ~WIFI_SCANNING;
  if (wifi_ap_count > 0) wifi_status |= WIFI_SCAN_FOUND;
  FT_LOGD("---- wifiScanThread exit: num = %d,sStatus=%d ----", wifi_ap_count, wifi_status.load());
  wifi_status_signal();
  return nullptr;
}

static bool start_detached(void* (*fn)(void*), void* arg) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  bool ok = pthread_create(&thread, &attr, fn, arg) == 0;
  pthread_attr_destroy(&attr);
  return ok;
}

// ---- open, scan, close ----
static void down_network_interface(const char* name) {
  ifc_init();
  if (ifc_down(name) != 0) FT_LOGE(4, "Error downing interface: %s", name);
  ifc_close();
}

int wifiClose() {
  wifi_event_loop_running = false;
  FT_LOGD("---- wifi close ----");
  wifi_stop_supplicant(0);
  down_network_interface(kInterface);
  wifi_unload_driver();
  wifi_close_supplicant_connection();
  FT_LOGD("---- wifi close done ----");
  wifi_status = 0;
  memset(wifi_ap_list, 0, sizeof wifi_ap_list);
  wifi_ap_count = 0;
  return 0;
}

int eng_wifi_open() {
  FT_LOGD("---- wifi_open enter ----");
  if (is_wifi_driver_loaded()) wifiClose();
  if (wifi_load_driver() != 0) {
    FT_LOGE(5, "wifi_load_driver fail!");
    return -1;
  }
  if (wifi_start_supplicant(0) != 0) {
    wifi_unload_driver();
    FT_LOGE(6, "wifi_start_supplicant fail!");
  }
  for (int left = kConnectTries - 1; left >= 0; --left) {
    usleep(200 * 1000);
    if (wifi_connect_to_supplicant() == 0) {
      wifi_ap_count = -1;
      wifi_status = 0;
      wifi_event_loop_running = true;
      int generation = ++wifi_loop_generation;
      if (!start_detached(wifiEventLoop, reinterpret_cast<void*>(static_cast<intptr_t>(generation)))) {
        FT_LOGE(7, "create wifi event loop failed");
      }
      wifi_status |= WIFI_OPENED;
      wifi_status_signal();
      FT_LOGD("---- wifi_open exit ----");
      return 0;
    }
    FT_LOGE(8, "wifi_connect_to_supplicant the %d th fail!", left);
  }
  wifi_stop_supplicant(0);
  wifi_unload_driver();
  FT_LOGE(9, "wifi_connect_to_supplicant finally fail!");
  return -3;
}

int eng_wifi_get_scan_result() {
  if (!(wifi_status & WIFI_OPENED)) {
    FT_LOGD("wifi not opened");
    return -1;
  }
  if (wifi_status & WIFI_SCANNING) {
    wifi_status_signal();
    FT_LOGD("already scannning...");
    return 0;
  }
  wifi_status &= ~WIFI_SCAN_FOUND;
  wifi_status |= WIFI_SCANNING;
  if (!start_detached(wifiScanThread, nullptr)) {
    FT_LOGE(10, "create wifi scan thread failed");
    wifi_status &= ~WIFI_SCANNING;
    return -1;
  }
  return 0;
}

int eng_wifi_scan_start() {
  wifi_status_reset();
  FT_LOGD("status = %d", wifi_status.load());
  bool opened_now = false;
  if (!(wifi_status & WIFI_OPENED)) {
    if (eng_wifi_open() != 0) return -1;
    opened_now = true;
  }
  // Opening signals; a running scan signals at its end. WiFi that was
  // already open and idle has nothing to wait for.
  if (opened_now || (wifi_status & WIFI_SCANNING)) wifi_status_wait();
  FT_LOGD("status = %d", wifi_status.load());
  if (wifi_status & (WIFI_SCANNING | WIFI_SCAN_FOUND)) {
    FT_LOGD("eng_wifi_scan_start exit");
    return 0;
  }
  if (eng_wifi_get_scan_result() != 0) return -1;
  FT_LOGD("eng_wifi_scan_start exit");
  return 0;
}

// ---- entry functions ----
int test_wifi_pretest() {
  int result = wifi_ap_count > 0 ? RESULT_PASS : RESULT_FAIL;
  save_result(CASE_TEST_WIFI, result);
  return result;
}

int test_wifi_start() {
  FT_LOGD("enter");
  int height = gr_fb_height();
  int width = gr_fb_width();
  int verdict_row = height / 140;
  int verdict_col = width / 36 - 6;
  int clear_col = width / 36 - 11;
  int result = RESULT_FAIL;
  ui_clear_screen();
  ui_show_title("- WIFI无线网络");
  ui_set_color(UI_COLOR_WHITE);
  ui_show_text(2, 0, "扫描中...");
  gr_flip();

  bool failed = eng_wifi_scan_start() != 0;
  if (!failed) {
    if (wifi_status & WIFI_SCANNING) wifi_status_wait();
    FT_LOGD("status = %d", wifi_status.load());
    if (!(wifi_status & WIFI_SCAN_FOUND)) {
      sleep(2);
      result = RESULT_NOT_TESTED;
    } else if (wifi_ap_count < 1) {
      sleep(2);
      failed = true;
    } else {
      ui_set_color(UI_COLOR_YELLOW);
      ui_show_text(3, 1, "bssid  freq  signal  ssid");
      gr_flip();
      char line[128];
      for (int i = 0; i < wifi_ap_count && i < kWifiMaxAps; ++i) {
        if (5 + 2 * i > text_rows) break;
        ui_set_color(UI_COLOR_RED + i % 3);
        snprintf(line, sizeof line, "%.31s %d", wifi_ap_list[i].bssid, wifi_ap_list[i].freq);
        ui_show_text(4 + 2 * i, 1, line);
        snprintf(line, sizeof line, "%d %.63s", wifi_ap_list[i].signal, wifi_ap_list[i].ssid);
        ui_show_text(5 + 2 * i, 1, line);
      }
      gr_flip();
      usleep(500 * 1000);
      ui_clear_cells(verdict_row, 1, clear_col, 18);
      ui_set_color(UI_COLOR_WHITE);
      ui_show_text(verdict_row, verdict_col, "测试成功!");
      gr_flip();
      sleep(2);
      result = RESULT_PASS;
    }
  }
  if (failed) {
    ui_clear_cells(verdict_row, 1, clear_col, 18);
    ui_set_color(UI_COLOR_WHITE);
    ui_show_text(verdict_row, verdict_col, "测试失败!");
    gr_flip();
    // The verdict stays up as the pass verdict does; closing WiFi takes a
    // few milliseconds only and the menu would hide it at once.
    sleep(2);
    result = RESULT_FAIL;
  }
  wifiClose();
  save_result(CASE_TEST_WIFI, result);
  return result;
}
