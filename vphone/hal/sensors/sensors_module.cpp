// The sensors hardware module of the virtual phone (sensors.default.so),
// loaded by the program with hw_get_module("sensors").
//
// Faithful to a platform sensors module in what the program relies on: the
// module record under HAL_MODULE_INFO_SYM with get_sensors_list, a list
// owned by the module that stays valid while it is loaded, the poll device
// opened with the name "poll" whose activate, setDelay and poll calls
// behave as a sensors HAL's do (poll blocks until at least one sample is
// there, samples come only from active sensors at their period). Simplified:
// the samples are made by vphone from its state tree and reach the module
// over a socket (sensors_wire.h) instead of from a sensor hub; batching,
// flush and wake-up sensors are not there; a second open of the poll device
// shares the first one.
#include <errno.h>
#include <hardware/sensors.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>

#include "sensors_wire.h"

namespace {

using vphone_sensors::Sample;

struct Listed {
  char name[vphone_sensors::kMaxNameLength + 1];
};

std::mutex g_mutex;
bool g_listed = false;
char g_mode[32] = "present";
sensor_t g_list[vphone_sensors::kMaxSensors];
Listed g_names[vphone_sensors::kMaxSensors];
int g_count = 0;

int connect_service(const char* role) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A unit test that serves the sensors on a socket of its own names it
  // here; in the phone the variable is not set.
  const char* path = std::getenv("VPHONE_SENSORS_SOCKET");
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path ? path : vphone_sensors::kSocket);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  std::string_view r(role);
  if (send(fd, r.data(), r.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(r.size())) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads one line (without its newline) into `line`; false at the end.
bool read_line(int fd, char* line, size_t size) {
  size_t used = 0;
  for (;;) {
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (c == '\n') break;
    if (used + 1 < size) line[used++] = c;
  }
  line[used] = '\0';
  return true;
}

void load_list_locked() {
  if (g_listed) return;
  int fd = connect_service("list\n");
  if (fd < 0) {
    std::fprintf(stderr, "sensors module: no sensor service: %s\n", strerror(errno));
    return;
  }
  char line[512];
  while (read_line(fd, line, sizeof line)) {
    if (std::strncmp(line, "mode ", 5) == 0) {
      std::snprintf(g_mode, sizeof g_mode, "%.*s", static_cast<int>(sizeof g_mode - 1), line + 5);
      continue;
    }
    if (std::strcmp(line, "end") == 0) break;
    int handle = 0, type = 0, min_delay = 0, used = 0;
    if (std::sscanf(line, "sensor %d %d %d %n", &handle, &type, &min_delay, &used) != 3 || used == 0) {
      continue;
    }
    if (g_count >= vphone_sensors::kMaxSensors) continue;
    Listed& n = g_names[g_count];
    std::snprintf(n.name, sizeof n.name, "%.*s", vphone_sensors::kMaxNameLength, line + used);
    sensor_t& s = g_list[g_count];
    s = sensor_t{};
    s.name = n.name;
    s.vendor = "vphone";
    s.version = 1;
    s.handle = handle;
    s.type = type;
    s.maxRange = 2000.0f;
    s.resolution = 0.1f;
    s.power = 0.2f;
    s.minDelay = min_delay;
    ++g_count;
  }
  close(fd);
  g_listed = true;
}

bool mode_is(const char* mode) { return std::strcmp(g_mode, mode) == 0; }

int64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

struct PollDevice {
  sensors_poll_device_t device;
  int control = -1;
  int data = -1;
  std::mutex control_mutex;
  // When each handle was last switched on: samples stamped earlier are
  // from before and are dropped, as a HAL flushes a sensor it re-enables.
  std::mutex enabled_mutex;
  std::map<int, int64_t> enabled_since;
};

int request(PollDevice* d, const char* text) {
  std::lock_guard<std::mutex> lock(d->control_mutex);
  size_t length = std::strlen(text);
  if (send(d->control, text, length, MSG_NOSIGNAL) != static_cast<ssize_t>(length)) return -EIO;
  char line[64];
  if (!read_line(d->control, line, sizeof line)) return -EIO;
  return std::atoi(line);
}

int poll_activate(sensors_poll_device_t* device, int handle, int enabled) {
  auto* d = reinterpret_cast<PollDevice*>(device);
  if (enabled) {
    std::lock_guard<std::mutex> lock(d->enabled_mutex);
    d->enabled_since[handle] = monotonic_ns();
  }
  char text[64];
  std::snprintf(text, sizeof text, "activate %d %d\n", handle, enabled ? 1 : 0);
  return request(d, text);
}

int poll_set_delay(sensors_poll_device_t* device, int handle, int64_t period_ns) {
  char text[64];
  std::snprintf(text, sizeof text, "delay %d %lld\n", handle, static_cast<long long>(period_ns));
  return request(reinterpret_cast<PollDevice*>(device), text);
}

// Reads whole records: blocks for the first, then takes what is there.
int poll_poll(sensors_poll_device_t* device, sensors_event_t* data, int count) {
  auto* d = reinterpret_cast<PollDevice*>(device);
  if (count <= 0) return 0;
  if (mode_is("poll-fails")) {
    usleep(50 * 1000);
    return -EIO;
  }
  int filled = 0;
  while (filled < count) {
    Sample sample;
    size_t got = 0;
    while (got < sizeof sample) {
      if (filled > 0 && got == 0) {
        pollfd p{d->data, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) break;
      }
      ssize_t n = read(d->data, reinterpret_cast<char*>(&sample) + got, sizeof sample - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return filled > 0 ? filled : -EIO;
      got += static_cast<size_t>(n);
    }
    if (got < sizeof sample) break;
    {
      std::lock_guard<std::mutex> lock(d->enabled_mutex);
      auto it = d->enabled_since.find(sample.handle);
      if (it != d->enabled_since.end() && sample.timestamp_ns < it->second) continue;
    }
    sensors_event_t& e = data[filled++];
    std::memset(&e, 0, sizeof e);
    e.version = sizeof(sensors_event_t);
    e.sensor = sample.handle;
    e.type = sample.type;
    e.timestamp = sample.timestamp_ns;
    for (int i = 0; i < 3; ++i) e.data[i] = sample.values[i];
    if (mode_is("hostile")) {
      e.data[0] = NAN;
      e.data[1] = 1e30f;
      e.data[2] = -INFINITY;
    }
  }
  // A hostile module claims more than it was asked for.
  if (mode_is("hostile")) return count + 5;
  return filled;
}

int poll_close(hw_device_t* device) {
  auto* d = reinterpret_cast<PollDevice*>(device);
  if (d->control >= 0) close(d->control);
  if (d->data >= 0) close(d->data);
  delete d;
  return 0;
}

int module_get_list(sensors_module_t*, sensor_t const** list) {
  std::lock_guard<std::mutex> lock(g_mutex);
  load_list_locked();
  *list = g_list;
  return g_count;
}

int module_set_operation_mode(unsigned int mode) { return mode == 0 ? 0 : -EINVAL; }

int module_open(const hw_module_t* module, const char* id, hw_device_t** device) {
  if (id == nullptr || std::strcmp(id, SENSORS_HARDWARE_POLL) != 0) return -EINVAL;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    load_list_locked();
    if (!g_listed) return -ENODEV;
    if (mode_is("open-fails")) return -ENODEV;
  }
  auto* d = new PollDevice;
  d->control = connect_service("ctl\n");
  d->data = connect_service("data\n");
  if (d->control < 0 || d->data < 0) {
    poll_close(&d->device.common);
    return -ENODEV;
  }
  d->device = sensors_poll_device_t{};
  d->device.common.tag = HARDWARE_DEVICE_TAG;
  d->device.common.version = SENSORS_DEVICE_API_VERSION_1_0;
  d->device.common.module = const_cast<hw_module_t*>(module);
  d->device.common.close = poll_close;
  d->device.activate = poll_activate;
  d->device.setDelay = poll_set_delay;
  d->device.poll = poll_poll;
  *device = &d->device.common;
  return 0;
}

hw_module_methods_t g_methods = {module_open};

}  // namespace

extern "C" {
__attribute__((visibility("default"))) sensors_module_t HAL_MODULE_INFO_SYM = {
    .common =
        {
            .tag = HARDWARE_MODULE_TAG,
            .module_api_version = SENSORS_MODULE_API_VERSION_0_1,
            .hal_api_version = HARDWARE_HAL_API_VERSION,
            .id = SENSORS_HARDWARE_MODULE_ID,
            .name = "Virtual phone sensors module",
            .author = "vphone",
            .methods = &g_methods,
            .dso = nullptr,
            .reserved = {},
        },
    .get_sensors_list = module_get_list,
    .set_operation_mode = module_set_operation_mode,
};
}
