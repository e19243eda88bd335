// The modem control service behind the abstract socket "control_modem".
//
// Mimics the platform's modem control daemon as the factory program meets
// it when the kernel command line says "modem=shutdown": the daemon starts
// the modem and tells every client "Modem Alive" once it runs. Faithful:
// the socket is a stream socket in the abstract namespace of the phone's
// own network namespace (abstract names do not cross namespaces), bound
// anew at every boot; the text comes only once the modem is up
// ([modem] alive_delay_ms after the program's start), and a client that
// connects later gets it at once. Simplified: the modem does not really
// stay off until then (the simulated modem answers from the start), and the
// service sends nothing else. Without "modem=shutdown" no socket is bound,
// as the daemon then leaves the modem to the system.
//
// State keys: modem_control.close_first (the next N connections are closed
// without a word), modem_control.silent (1: connections stay open but
// nothing is sent), modem_control.owner ("system" or "foreign": who the
// socket belongs to; "foreign" binds it as an unprivileged user, which the
// program must refuse; changing it rebinds), modem_control.connections
// (connections accepted this boot, set by the service).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "device.h"

namespace vphone {

class ModemControl : public Device {
 public:
  ModemControl() = default;
  ~ModemControl() override;

  bool attach(PhoneContext& phone, std::string* error) override;
  void on_program_started(pid_t program_pid) override;
  void detach() override;

  // True when the kernel command line holds the parameter modem=shutdown.
  static bool wanted(const std::string& cmdline);

 private:
  void stop_service();
  void start_service();
  void serve(int listen_fd, int wake_fd);
  // Binds "control_modem" in the network namespace of `pid`; -1 on failure.
  int bind_in_namespace(pid_t pid, bool foreign, std::string* error);

  StateTree* state_ = nullptr;
  LogDaemon* log_ = nullptr;
  int alive_delay_ms_ = 0;
  bool active_ = false;
  int watch_id_ = 0;

  std::mutex mutex_;
  pid_t program_pid_ = -1;
  std::chrono::steady_clock::time_point boot_time_;
  std::thread thread_;
  int wake_fd_ = -1;
};

}  // namespace vphone
