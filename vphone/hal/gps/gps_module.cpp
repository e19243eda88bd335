// The virtual phone's GPS hardware module ("gps"): the engine's interface
// over the GPS engine model (vphone/devices/gps.h).
//
// Faithful to an engine as its user meets it: init takes the callback table
// and creates the engine's report thread through the user's create_thread_cb
// (the thread runs for the rest of the process, as an engine's does); while
// started, the engine holds its wake lock through the user's callbacks and
// reports the satellites in view once a second with sv_status_cb, the count
// as the engine states it and at most GPS_MAX_SVS entries.
//
// Simplified: no locations, NMEA or capabilities; every report is one
// request line to the model (wire.h).
#include <hardware/gps.h>
#include <hardware/hardware.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "wire.h"

namespace {

GpsCallbacks* callbacks = nullptr;
std::atomic<bool> started{false};
bool thread_made = false;

// One request line to the engine and its reply line; false when the engine
// cannot be reached.
bool ask(const char* request, std::string* reply) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", vphone_wire::kGpsSocket);
  std::string text = std::string(request) + "\n";
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      send(fd, text.data(), text.size(), MSG_NOSIGNAL) < 0) {
    close(fd);
    return false;
  }
  reply->clear();
  char c;
  while (reply->size() < 8192) {
    ssize_t n = recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    *reply += c;
  }
  close(fd);
  return true;
}

void report_once() {
  std::string reply;
  if (!ask("sv", &reply) || reply == "none" || reply == "error") return;
  GpsSvStatus status{};
  status.size = sizeof status;
  std::istringstream in(reply);
  long count = 0;
  in >> count;
  status.num_svs = static_cast<int>(count);
  float snr;
  int n = 0;
  while (n < GPS_MAX_SVS && in >> snr) {
    GpsSvInfo& sv = status.sv_list[n];
    sv.size = sizeof sv;
    sv.prn = n + 1;
    sv.snr = snr;
    sv.elevation = 45.0f;
    sv.azimuth = static_cast<float>(n * 37 % 360);
    ++n;
  }
  if (callbacks && callbacks->sv_status_cb) callbacks->sv_status_cb(&status);
}

void report_thread(void*) {
  for (;;) {
    sleep(1);
    if (started) report_once();
  }
}

int gps_init(GpsCallbacks* cbs) {
  if (cbs == nullptr) return -1;
  std::string reply;
  if (!ask("init", &reply) || reply != "ok") return -1;
  callbacks = cbs;
  if (!thread_made && cbs->create_thread_cb) {
    cbs->create_thread_cb("vphone_gps_reports", report_thread, nullptr);
    thread_made = true;
  }
  return 0;
}

int gps_start() {
  std::string reply;
  if (!ask("start", &reply) || reply != "ok") return -1;
  if (!started.exchange(true) && callbacks && callbacks->acquire_wakelock_cb) {
    callbacks->acquire_wakelock_cb();
  }
  return 0;
}

int gps_stop() {
  std::string reply;
  ask("stop", &reply);
  if (started.exchange(false) && callbacks && callbacks->release_wakelock_cb) {
    callbacks->release_wakelock_cb();
  }
  return 0;
}

void gps_cleanup() { callbacks = nullptr; }

GpsInterface make_interface() {
  GpsInterface i{};
  i.size = sizeof i;
  i.init = gps_init;
  i.start = gps_start;
  i.stop = gps_stop;
  i.cleanup = gps_cleanup;
  return i;
}

const GpsInterface interface = make_interface();

const GpsInterface* get_interface(gps_device_t*) { return &interface; }

int close_device(hw_device_t* device) {
  delete reinterpret_cast<gps_device_t*>(device);
  return 0;
}

int open_device(const hw_module_t* module, const char* id, hw_device_t** device) {
  if (id == nullptr || std::strcmp(id, GPS_HARDWARE_MODULE_ID) != 0 || device == nullptr) {
    return -EINVAL;
  }
  auto* d = new gps_device_t{};
  d->common.tag = HARDWARE_DEVICE_TAG;
  d->common.module = const_cast<hw_module_t*>(module);
  d->common.close = close_device;
  d->get_gps_interface = get_interface;
  *device = &d->common;
  return 0;
}

hw_module_methods_t methods = {open_device};

}  // namespace

// The module record the loader looks up.
extern "C" {
__attribute__((visibility("default"))) hw_module_t HAL_MODULE_INFO_SYM = {
    .tag = HARDWARE_MODULE_TAG,
    .module_api_version = 1,
    .hal_api_version = HARDWARE_HAL_API_VERSION,
    .id = GPS_HARDWARE_MODULE_ID,
    .name = "Virtual phone GPS engine",
    .author = "vphone",
    .methods = &methods,
    .dso = nullptr,
    .reserved = {},
};
}
