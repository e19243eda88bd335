// The Bluetooth controller behind the phone's Bluetooth hardware module
// (vphone/hal/bluetooth, installed as /system/lib/hw/bluetooth.default.so).
//
// Mimics the adapter as the stack reports it: every request is answered at
// once with a status, its outcome comes later as an event (the adapter on
// some time after enable, off after disable); a discovery reports every
// device in range once per report (a device in range twice is reported
// twice), and stops by itself after its time or soon after a cancel. The
// module turns the events into the stack's callbacks on a callback thread
// of its own.
//
// Simplified: no HCI, no pairing, no profiles, no inquiry results with RSSI
// or class; the adapter's own properties are recorded, not used; device
// reports are exactly the state tree's `bt.device.N` values when the
// discovery starts.
//
// State keys (a profile seeds the inputs in [state]):
//   bt.device.N          a device in range: "ADDRESS,NAME" (ADDRESS hex bytes
//                        with colons, any number of them, "" for a report
//                        without an address; no comma: no name property);
//                        "" out of range
//   bt.module            "present" / "missing": the module file is there
//                        (looked at when the phone starts and at each boot)
//   bt.fault.enable      "" | "refused" (enable answers BT_STATUS_FAIL) |
//                        "silent" (accepted, but the adapter never comes on)
//   bt.enable_delay_ms   enable/disable to the adapter event (500)
//   bt.found_delay_ms    between discovery start and each report (1500)
//   bt.discovery_ms      a discovery's length when not cancelled (12000)
//   bt.adapter           0/1 (shown)
//   bt.discovering       0/1 (shown)
//   bt.scan_mode         the scan mode the stack's user set (shown)
//   bt.request           the last request; its history is every request
//   bt.wake_alarms       wake alarms the user's call-out fired (shown)
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device.h"

namespace vphone {

class Waker;

// One device report as the state holds it. Returns false when the value
// is empty (out of range).
struct BtReport {
  bool has_address = false;
  std::vector<unsigned char> address;
  bool has_name = false;
  std::string name;
};
bool parse_bt_device(const std::string& value, BtReport* out);
// The event line of one report ("found ADDRHEX NAMEHEX").
std::string bt_found_line(const BtReport& report);

class Bluetooth : public Device {
 public:
  Bluetooth();
  ~Bluetooth() override;

  bool attach(PhoneContext& phone, std::string* error) override;
  void on_boot() override;
  void detach() override;


 private:
  // Answers one request line with its status and schedules its events;
  // called with mutex_ held.
  int request(const std::string& line);
  struct Event {
    std::chrono::steady_clock::time_point due;
    std::string line;
    bool discovery;  // dropped when discovery is cancelled
  };
  void serve();
  void schedule(int delay_ms, const std::string& line, bool discovery);
  void drop_discovery_events();
  void apply_module_presence();
  void send_line(const std::string& line);
  int state_int(const std::string& key, int fallback);

  StateTree* state_ = nullptr;
  PhoneRoot root_;
  std::string module_path_;
  std::string module_copy_;  // the built module, to put back after a boot
  std::unique_ptr<Waker> waker_;
  std::thread thread_;

  std::mutex mutex_;
  bool stopping_ = false;
  int listen_fd_ = -1;
  int client_fd_ = -1;
  std::string input_;
  std::vector<Event> events_;
  bool adapter_on_ = false;
  bool discovering_ = false;
  std::vector<std::pair<std::string, std::string>> pending_sets_;  // set unlocked
};

}  // namespace vphone
