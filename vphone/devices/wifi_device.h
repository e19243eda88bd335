// The WiFi chip and its supplicant, as the legacy WiFi library and the
// interface control functions meet them.
//
// Mimics: the driver (loaded and unloaded as a whole, the interface
// "wlan0" existing only while it is loaded and coming up when the
// supplicant starts), the supplicant daemon that init starts and stops,
// and the supplicant's control interface (one command per message, one
// reply per message, event monitors attached with "ATTACH"; a scan answers
// "OK" and its results event follows after the scan's time; stopping the
// supplicant tells every monitor "CTRL-EVENT-TERMINATING" and closes the
// interface). The answers themselves are in supplicant.h.
//
// Simplified: driver and daemon control is one request line to a service
// socket (wire.h) instead of module loading, system properties and init's
// service states; the control interface is a SOCK_SEQPACKET socket rather
// than datagrams between bound client sockets; no firmware, regulatory
// domain, association or DHCP.
//
// State keys (faults are inputs too, so the viewer can spoil a running
// phone; a profile seeds them in [state]):
//   wifi.ap.N             access point N in range: "BSSID,FREQ,SIGNAL,FLAGS,SSID",
//                         "" out of range (any number of them)
//   wifi.driver.fault     "" | "fail" (loading fails, EIO) | "missing" (no driver, ENOENT)
//   wifi.supplicant.fault "" | "fail" (the daemon does not start) |
//                         "silent" (it starts but never opens its control interface)
//   wifi.scan.fault       "" | "refused" | "empty" | "no-event" | "no-results"
//   wifi.scan.delay_ms    from an accepted scan to its results event (800)
//   wifi.driver           0/1 loaded (shown)
//   wifi.supplicant       "stopped" / "running" (shown)
//   wifi.iface.up         0/1 wlan0 up (shown)
//   wifi.command          the last control command received; its history is every one
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device.h"

namespace vphone {

class Waker;

class Wifi : public Device {
 public:
  Wifi();
  ~Wifi() override;

  bool attach(PhoneContext& phone, std::string* error) override;
  void on_boot() override;
  void detach() override;

  // One control-service request line, answered as the service does (for
  // tests and the service thread).
  std::string control(const std::string& request);

 private:
  struct Connection {
    int fd = -1;
    bool monitor = false;
  };
  void serve();
  void serve_control_client(int fd);
  void serve_supplicant_message(Connection& c);
  bool start_supplicant(std::string* reply);
  void stop_supplicant();
  void send_event(const std::string& text);
  void set(const std::string& key, const std::string& value);

  StateTree* state_ = nullptr;
  PhoneRoot root_;
  std::unique_ptr<Waker> waker_;
  std::thread thread_;
  bool stopping_ = false;

  // Guarded by mutex_: touched by the service thread and by on_boot().
  std::mutex mutex_;
  int control_fd_ = -1;
  int supplicant_fd_ = -1;
  std::vector<Connection> connections_;
  std::vector<std::string> pending_commands_;  // for wifi.command, set unlocked
  bool driver_loaded_ = false;
  bool supplicant_running_ = false;
  bool scan_pending_ = false;
  std::chrono::steady_clock::time_point scan_due_;
};

}  // namespace vphone
