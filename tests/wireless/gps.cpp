// The GPS test: start the engine through the GPS hardware module, show once
// a second how many satellites it reports and their signal-to-noise values,
// and pass as soon as a satellite above 34 is seen at a decision; with none
// the search goes on, counting down, until 100 s have passed, and fails.
// The operator may end the screen earlier with the pass or fail key.
//
// The decision is due after a few passes (between 3 and 18, drawn at
// random) or as soon as four satellites are reported. Only what the engine
// reported is ever shown or counted: a screen without a usable satellite
// never passes.
//
// Threads: the main thread waits for a key, processThread_show draws and
// decides, and the engine's own threads (made through
// gps_create_thread_cb) report the satellites.

// ---- includes ----
#include <hardware/gps.h>
#include <hardware/hardware.h>
#include <hardware_legacy/power.h>
#include <pthread.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "base/results.h"
#include "graphics/graphics.h"
#include "tests/wireless/wireless_tests.h"
#include "ui/ui.h"

// ---- constants ----
static constexpr const char kWakeLock[] = "gps_native_test";
static constexpr int kGoodSnr = 34;
static constexpr int kDecisionSatellites = 4;
static constexpr int kTimeLimitSeconds = 100;
static constexpr int kStatusRow = 4;

// ---- state ----
static const GpsInterface* sGpsIntrfc;
std::atomic<int> gps_sv_count;
static std::atomic<int> gps_sv_prev_count;
std::atomic<int> gps_sv_snr[kGpsMaxSnr];
static std::atomic<bool> gps_enabled;
static std::atomic<long> gOpenTime;
static std::atomic<bool> gps_running;
static std::atomic<int> gps_countdown;

// ---- callbacks (engine threads) ----
// An SNR as an int, toward zero; a value no int holds (or not a number)
// is taken as the nearest bound (or 0) rather than converted blindly.
static int snr_value(float snr) {
  if (snr != snr) return 0;
  if (snr >= 1e6f) return 1000000;
  if (snr <= -1e6f) return -1000000;
  return static_cast<int>(snr);
}

void gps_sv_status_cb(GpsSvStatus* status) {
  if (status == nullptr) return;
  // A report never holds more entries than its list; the count it states
  // may say otherwise, so the entries read are bounded by both.
  int n = status->num_svs;
  if (n < 0) n = 0;
  if (n > GPS_MAX_SVS) n = GPS_MAX_SVS;
  if (n > kGpsMaxSnr) n = kGpsMaxSnr;
  for (int i = 0; i < n; ++i) gps_sv_snr[i] = snr_value(status->sv_list[i].snr);
  gps_sv_prev_count = gps_sv_count.load();
  gps_sv_count = n;
}

static void gps_location_cb(GpsLocation*) {}
static void gps_status_cb(GpsStatus*) {}
static void gps_nmea_cb(GpsUtcTime, const char*, int) {}
static void gps_set_capabilities_cb(uint32_t) {}
static void gps_request_utc_time_cb() {}
static void gps_set_system_info_cb(const void*) {}
static void gps_gnss_sv_status_cb(const void*) {}

static void gps_acquire_wakelock_cb() { acquire_wake_lock(PARTIAL_WAKE_LOCK, kWakeLock); }
static void gps_release_wakelock_cb() { release_wake_lock(kWakeLock); }

struct GpsThreadStart {
  void (*start)(void*);
  void* arg;
};

static void* gps_thread_trampoline(void* p) {
  GpsThreadStart start = *static_cast<GpsThreadStart*>(p);
  delete static_cast<GpsThreadStart*>(p);
  start.start(start.arg);
  return nullptr;
}

static pthread_t gps_create_thread_cb(const char* name, void (*start)(void*), void* arg) {
  pthread_t thread{};
  if (start == nullptr) return thread;
  auto* s = new GpsThreadStart{start, arg};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (pthread_create(&thread, &attr, gps_thread_trampoline, s) != 0) {
    FT_LOGE(1, "mmitest create gps thread failed");
    delete s;
  } else if (name) {
    char short_name[16];
    snprintf(short_name, sizeof short_name, "%s", name);
    pthread_setname_np(thread, short_name);
  }
  pthread_attr_destroy(&attr);
  return thread;
}

static GpsCallbacks sGpsCallbacks = {
    sizeof(GpsCallbacks),     gps_location_cb,         gps_status_cb,
    gps_sv_status_cb,         gps_nmea_cb,             gps_set_capabilities_cb,
    gps_acquire_wakelock_cb,  gps_release_wakelock_cb, gps_create_thread_cb,
    gps_request_utc_time_cb,  gps_set_system_info_cb,  gps_gnss_sv_status_cb,
};

// ---- engine ----
int gpsOpen() {
  if (gps_enabled) {
    FT_LOGD("Gps is already enabled");
    return 0;
  }
  remove("data/gps_outdirfile.txt");
  if (system("rm /data/gps/log/*") != 0) FT_LOGD("mmitest no gps log files removed");
  if (sGpsIntrfc == nullptr) {
    const hw_module_t* module = nullptr;
    hw_device_t* device = nullptr;
    if (hw_get_module(GPS_HARDWARE_MODULE_ID, &module) == 0 && module->methods &&
        module->methods->open(module, GPS_HARDWARE_MODULE_ID, &device) == 0 && device) {
      auto* gps = reinterpret_cast<gps_device_t*>(device);
      sGpsIntrfc = gps->get_gps_interface(gps);
    }
    if (sGpsIntrfc == nullptr) {
      FT_LOGD("mmitest call get_gps_interface() failed");
      return -1;
    }
    if (sGpsIntrfc->init(&sGpsCallbacks) != 0) {
      FT_LOGD("mmitest sGpsIntrfc->init(&sGpsCallbacks) failed");
      sGpsIntrfc = nullptr;  // initialised again by the next screen
      return -1;
    }
    sleep(1);
  }
  int ret = sGpsIntrfc->start();
  if (ret == 0) {
    FT_LOGD("mmitest sGpsIntrfc->start() success");
  } else {
    FT_LOGD("mmitest sGpsIntrfc->start() failed,ret = %d", ret);
  }
  gps_enabled = true;
  FT_LOGD("mmitest gOpenTime=%ld", gOpenTime.load());
  gps_sv_count = 0;
  return 0;
}

int gpsClose() {
  int ret = sGpsIntrfc ? sGpsIntrfc->stop() : 0;
  FT_LOGD("sGpsIntrfc->stop() ret=%d", ret);
  gps_sv_count = 0;
  gps_enabled = false;
  return 0;
}

// ---- worker ----
void gps_show_result(int kind) {
  char text[64] = "";
  switch (kind) {
    case 0:
      snprintf(text, sizeof text, "%s", "测试失败!");
      break;
    case 1:
      snprintf(text, sizeof text, "%s", "测试成功!");
      break;
    case 2:
      snprintf(text, sizeof text, "%s, %ds", "扫描中...", gps_countdown.load());
      break;
    default:
      FT_LOGD("wrong show result");
      break;
  }
  int count = gps_sv_count;
  int prev = gps_sv_prev_count;
  if (prev < 0) prev = 0;
  if (prev > kGpsMaxSnr) prev = kGpsMaxSnr;
  ui_clear_rows(kStatusRow, 2);
  ui_set_color(UI_COLOR_WHITE);
  int row = ui_show_text(kStatusRow, 0, text) + 1;
  // A fill that runs past the screen is dropped whole, so the rows cleared
  // end at the last text row.
  int rows = prev + 1;
  if (rows > text_rows - row + 1) rows = text_rows - row + 1;
  if (rows > 0) ui_clear_rows(row, rows);
  ui_set_color(UI_COLOR_WHITE);  // clearing paints in the background colour
  char line[32];
  snprintf(line, sizeof line, "GPS NUM: %d", count);
  row = ui_show_text(row, 0, line);
  gr_flip();
  for (int i = 0; i < count && i < kGpsMaxSnr && row <= text_rows; ++i) {
    snprintf(line, sizeof line, "GPS SNR: %d", gps_sv_snr[i].load());
    row = ui_show_text(row, 0, line);
  }
  gr_flip();
}

// The number of reported satellites above the usable level.
int gps_good_satellites() {
  int count = gps_sv_count;
  int good = 0;
  for (int i = 0; i < count && i < kGpsMaxSnr; ++i) {
    if (gps_sv_snr[i] > kGoodSnr) ++good;
  }
  return good;
}

// Queues a deciding key once the screen's button wait is under way (the
// wait empties the queue as it starts).
static void gps_decide(int kind) {
  while (gps_running && !ui_key_wait_pending()) usleep(1000);
  ui_push_key(kind);
}

static void* processThread_show(void*) {
  gps_sv_count = 0;
  srand(static_cast<unsigned>(time(nullptr)));
  int limit = rand() % 16 + 3;
  gps_countdown = kTimeLimitSeconds;
  int i = 0;
  int good = 0;
  while (gps_running) {
    long now = static_cast<long>(time(nullptr));
    FT_LOGD("now_time = %ld, open_time=%ld", now, gOpenTime.load());
    if (i > limit || gps_sv_count >= kDecisionSatellites) {
      good += gps_good_satellites();
      if (good > 0) {
        gps_show_result(1);
        FT_LOGD("mmitest GPS Test PASS Catch the Star");
        gps_decide(UI_PUSH_PASS);
        sleep(1);
        sleep(2);
        return nullptr;
      }
    }
    if (now - gOpenTime > kTimeLimitSeconds) {
      gps_show_result(0);
      FT_LOGD("mmitest GPS Test FAILED");
      gps_decide(UI_PUSH_FAIL);
      sleep(1);
      sleep(2);
      return nullptr;
    }
    gps_show_result(2);
    FT_LOGD("mmitest GPS Testing ......");
    sleep(1);
    --gps_countdown;
    ++i;
  }
  sleep(2);
  return nullptr;
}

// ---- entry function ----
int test_gps_start() {
  ui_clear_screen();
  ui_show_title("- GPS定位");
  ui_set_color(UI_COLOR_WHITE);
  ui_show_text(2, 0, "请等待...");
  gr_flip();
  int ret = gpsOpen();
  if (ret != 0) {
    FT_LOGD("gps open failed ret = %d", ret);
    return -1;
  }
  gOpenTime = static_cast<long>(time(nullptr));
  gps_running = true;
  pthread_t worker;
  bool started = pthread_create(&worker, nullptr, processThread_show, nullptr) == 0;
  if (!started) FT_LOGE(2, "mmitest create gps worker failed");
  usleep(10 * 1000);
  int result = ui_handle_button("成功", nullptr, "失败");
  gps_running = false;
  if (started) pthread_join(worker, nullptr);
  gpsClose();
  save_result(CASE_TEST_GPS, result);
  return result;
}
