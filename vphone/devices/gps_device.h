// The GPS engine behind the phone's GPS hardware module (vphone/hal/gps,
// installed as /system/lib/hw/gps.default.so).
//
// Mimics what the module's user sees of an engine: init, start and stop
// requests that succeed or fail, and while started a satellite status
// report once a second (the count the engine states and one signal-to-noise
// value per satellite), made on a thread the module has its user create,
// with the engine's wake lock taken while it runs. The module asks this
// model for each report (wire.h).
//
// Simplified: no fixes, no locations, no NMEA, no assistance data; the
// satellites are exactly the state tree's values at each report.
//
// State keys (a profile seeds the inputs in [state]):
//   gps.satellites  the satellites in view, their SNR values separated by
//                   commas ("38.5,36,30.2,28"); "" none
//   gps.sv_count    the count the reports state: "" as many as there are
//                   values, or any integer (a report that lies)
//   gps.module      "present" / "missing" (looked at at start and each boot)
//   gps.fault       "" | "init" (init fails) | "start" (start fails) |
//                   "silent" (started, but no reports ever come)
//   gps.engine      "off" / "on" (shown)
//   gps.reports     reports handed out since the phone started (shown)
//   gps.request     the last init, start or stop; its history is every one
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "device.h"

namespace vphone {

class Waker;

// The "sv" reply for these state values.
std::string gps_report_line(const std::string& satellites, const std::string& sv_count);

class Gps : public Device {
 public:
  Gps();
  ~Gps() override;

  bool attach(PhoneContext& phone, std::string* error) override;
  void on_boot() override;
  void detach() override;

  // Answers one request line.
  std::string answer(const std::string& request);

 private:
  void serve();
  void apply_module_presence();

  StateTree* state_ = nullptr;
  PhoneRoot root_;
  std::string module_path_;
  std::string module_copy_;
  std::unique_ptr<Waker> waker_;
  std::thread thread_;
  std::mutex mutex_;
  bool stopping_ = false;
  int listen_fd_ = -1;
  long reports_ = 0;
};

}  // namespace vphone
