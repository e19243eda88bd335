// The virtual phone's Bluetooth hardware module ("bluetooth"): the stack's
// interface over the Bluetooth controller model (vphone/devices/bluetooth.h).
//
// Faithful to the stack as its user meets it: requests return a status at
// once and their outcome comes later through the callbacks; callbacks run
// on one callback thread of the module's own, announced with
// thread_evt_cb(ASSOCIATE_JVM) and ended with DISASSOCIATE_JVM at cleanup;
// a callback may make requests (the user's adapter-on callback sets the
// scan mode, its device-found callback cancels discovery); device reports
// carry the name (type 1) and address (type 2) properties; after the
// adapter comes on the stack arms a wake alarm through the user's call-out,
// and it takes its wake lock through the call-out while discovering.
//
// Simplified: one connection to the controller (wire.h) stands for HCI; a
// request the controller does not answer within 3 s is BT_STATUS_FAIL.
#include <hardware/bluetooth.h>
#include <hardware/hardware.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "wire.h"

namespace {

constexpr auto kReplyTimeout = std::chrono::seconds(3);
constexpr uint64_t kAlarmMs = 200;
constexpr char kWakeLock[] = "bt_stack";

bt_callbacks_t* callbacks = nullptr;
bt_os_callouts_t* callouts = nullptr;

std::mutex mutex;
std::condition_variable changed;
int controller_fd = -1;
std::deque<int> replies;           // statuses read, not yet taken
std::deque<std::string> events;    // event lines for the callback thread
bool running = false;
std::thread reader;
std::thread dispatcher;
std::mutex request_mutex;          // one request on the wire at a time

int connect_controller() {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", vphone_wire::kBluetoothSocket);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void read_lines(int fd) {
  std::string input;
  char buffer[4096];
  for (;;) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    input.append(buffer, static_cast<size_t>(n));
    size_t nl;
    std::lock_guard<std::mutex> lock(mutex);
    while ((nl = input.find('\n')) != std::string::npos) {
      std::string line = input.substr(0, nl);
      input.erase(0, nl + 1);
      if (line.rfind("status ", 0) == 0) {
        replies.push_back(std::atoi(line.c_str() + 7));
      } else {
        events.push_back(line);
      }
    }
    changed.notify_all();
  }
  std::lock_guard<std::mutex> lock(mutex);
  running = false;
  changed.notify_all();
}

int request(const std::string& line) {
  std::lock_guard<std::mutex> one(request_mutex);
  std::unique_lock<std::mutex> lock(mutex);
  if (controller_fd < 0) return BT_STATUS_NOT_READY;
  std::string text = line + "\n";
  if (send(controller_fd, text.data(), text.size(), MSG_NOSIGNAL) < 0) return BT_STATUS_FAIL;
  if (!changed.wait_for(lock, kReplyTimeout, [] { return !replies.empty() || !running; }) ||
      replies.empty()) {
    return BT_STATUS_FAIL;
  }
  int status = replies.front();
  replies.pop_front();
  return status;
}

std::string from_hex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16));
  }
  return out;
}

void alarm_fired(void*) { request("alarm"); }

// "found ADDR NAME": the properties, in the order a stack reports them
// (name first).
void report_found(const std::string& line) {
  char address_hex[64] = "", name_hex[4096] = "";
  if (std::sscanf(line.c_str(), "found %63s %4095s", address_hex, name_hex) != 2) return;
  std::string address = std::strcmp(address_hex, "=") == 0 ? "" : from_hex(address_hex);
  std::string name = std::strcmp(name_hex, "=") == 0 ? "" : from_hex(name_hex);
  std::vector<bt_property_t> props;
  if (std::strcmp(name_hex, "-") != 0) {
    props.push_back({BT_PROPERTY_BDNAME, static_cast<int>(name.size()), name.data()});
  }
  if (std::strcmp(address_hex, "-") != 0) {
    props.push_back({BT_PROPERTY_BDADDR, static_cast<int>(address.size()), address.data()});
  }
  if (callbacks->device_found_cb) {
    callbacks->device_found_cb(static_cast<int>(props.size()), props.data());
  }
}

void dispatch() {
  if (callbacks->thread_evt_cb) callbacks->thread_evt_cb(ASSOCIATE_JVM);
  for (;;) {
    std::string line;
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [] { return !events.empty() || !running; });
      if (events.empty()) break;
      line = events.front();
      events.pop_front();
    }
    if (line == "adapter 1" || line == "adapter 0") {
      bool on = line == "adapter 1";
      if (callbacks->adapter_state_changed_cb) {
        callbacks->adapter_state_changed_cb(on ? BT_STATE_ON : BT_STATE_OFF);
      }
      if (on && callouts && callouts->set_wake_alarm) {
        callouts->set_wake_alarm(kAlarmMs, true, alarm_fired, nullptr);
      }
    } else if (line == "discovery 1" || line == "discovery 0") {
      bool started = line == "discovery 1";
      if (callouts && started && callouts->acquire_wake_lock) callouts->acquire_wake_lock(kWakeLock);
      if (callbacks->discovery_state_changed_cb) {
        callbacks->discovery_state_changed_cb(started ? BT_DISCOVERY_STARTED : BT_DISCOVERY_STOPPED);
      }
      if (callouts && !started && callouts->release_wake_lock) callouts->release_wake_lock(kWakeLock);
    } else if (line.rfind("found ", 0) == 0) {
      report_found(line);
    }
  }
  if (callbacks->thread_evt_cb) callbacks->thread_evt_cb(DISASSOCIATE_JVM);
}

std::string hex_of(const void* data, int len) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (int i = 0; i < len && i < 1024; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

int bt_init(bt_callbacks_t* cbs) {
  if (cbs == nullptr) return BT_STATUS_PARM_INVALID;
  std::unique_lock<std::mutex> lock(mutex);
  if (running) return BT_STATUS_DONE;
  int fd = connect_controller();
  if (fd < 0) return BT_STATUS_NOT_READY;
  callbacks = cbs;
  controller_fd = fd;
  running = true;
  replies.clear();
  events.clear();
  reader = std::thread(read_lines, fd);
  dispatcher = std::thread(dispatch);
  lock.unlock();
  return request("init");
}

int bt_enable(bool) { return request("enable"); }
int bt_disable() { return request("disable"); }

void bt_cleanup() {
  request("cleanup");
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (controller_fd >= 0) shutdown(controller_fd, SHUT_RDWR);
  }
  if (reader.joinable()) reader.join();
  if (dispatcher.joinable()) {
    if (dispatcher.get_id() == std::this_thread::get_id()) {
      dispatcher.detach();
    } else {
      dispatcher.join();
    }
  }
  std::lock_guard<std::mutex> lock(mutex);
  if (controller_fd >= 0) close(controller_fd);
  controller_fd = -1;
  callbacks = nullptr;
  callouts = nullptr;
}

int bt_set_adapter_property(const bt_property_t* property) {
  if (property == nullptr || property->len < 0 || (property->len > 0 && property->val == nullptr)) {
    return BT_STATUS_PARM_INVALID;
  }
  return request("property " + std::to_string(property->type) + " " +
                 hex_of(property->val, property->len));
}

int bt_start_discovery() { return request("discovery start"); }
int bt_cancel_discovery() { return request("discovery cancel"); }

int bt_set_os_callouts(bt_os_callouts_t* c) {
  callouts = c;
  return BT_STATUS_SUCCESS;
}

int bt_unsupported() { return BT_STATUS_UNSUPPORTED; }

bt_interface_t make_interface() {
  bt_interface_t i{};
  i.size = sizeof i;
  i.init = bt_init;
  i.enable = bt_enable;
  i.disable = bt_disable;
  i.cleanup = bt_cleanup;
  i.get_adapter_properties = bt_unsupported;
  i.set_adapter_property = bt_set_adapter_property;
  i.start_discovery = bt_start_discovery;
  i.cancel_discovery = bt_cancel_discovery;
  i.set_os_callouts = bt_set_os_callouts;
  return i;
}

const bt_interface_t interface = make_interface();

const bt_interface_t* get_interface() { return &interface; }

int close_device(hw_device_t* device) {
  delete reinterpret_cast<bluetooth_device_t*>(device);
  return 0;
}

int open_device(const hw_module_t* module, const char* id, hw_device_t** device) {
  if (id == nullptr || std::strcmp(id, BT_STACK_MODULE_ID) != 0 || device == nullptr) {
    return -EINVAL;
  }
  auto* d = new bluetooth_device_t{};
  d->common.tag = HARDWARE_DEVICE_TAG;
  d->common.version = 0;
  d->common.module = const_cast<hw_module_t*>(module);
  d->common.close = close_device;
  d->get_bluetooth_interface = get_interface;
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
    .id = BT_HARDWARE_MODULE_ID,
    .name = "Virtual phone Bluetooth stack",
    .author = "vphone",
    .methods = &methods,
    .dso = nullptr,
    .reserved = {},
};
}
