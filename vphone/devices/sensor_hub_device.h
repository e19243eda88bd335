// The sensor hub's calibration attributes:
// /sys/class/zelk_sensorhub/sensor_hub/calibrator_cmd and calibrator_data.
//
// Mimics the hub driver's calibration interface: each write to
// calibrator_cmd is one command "STEP TYPE [ARG]" (decimal numbers, one
// blank apart, no line end needed); calibrator_data shows the hub's status
// for the sensor last named, as a decimal number and a newline. A sensor
// that calibrates answers 1 (busy) after step 0, 2 (ready) after step 1 and
// 0 (done) after step 3. Faithful: the attribute is a plain sysfs file, a
// fresh value per open; a command that is not numbers is refused (EINVAL),
// as kstrtoint refuses it. Simplified: calibration takes no time, the
// values a real hub would compute are not there, and a step out of order
// is simply answered from the model's state.
//
// Every command written is recorded exactly, in order, as the history of
// `sensorhub.command`; `sensorhub.status` is what calibrator_data reads.
//
// Profile [sensor_hub]: `present` (default true: without it neither
// attribute exists), `command` (default true: false leaves calibrator_cmd
// out), and `faults`, a table of hub sensor type = fault: "stuck" (status
// stays 0 after step 1), "fails" (answers 1 after step 3), "empty" (the
// data attribute reads empty while that sensor is calibrated).
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "device.h"
#include "sensor_hub_profile.h"

namespace vphone {

// The calibration state machine, apart from sysfs for tests.
class SensorHubCalibration {
 public:
  explicit SensorHubCalibration(SensorHubProfile profile) : profile_(std::move(profile)) {}
  // One command as written; false when it is not "STEP TYPE [ARG]".
  bool command(const std::string& bytes);
  // What calibrator_data shows now.
  std::string data() const;

 private:
  SensorHubProfile profile_;
  int type_ = 0;
  int status_ = 0;
};

class SensorHub : public Device {
 public:
  bool attach(PhoneContext& phone, std::string* error) override;

 private:
  std::mutex mutex_;
  std::unique_ptr<SensorHubCalibration> model_;
  StateTree* state_ = nullptr;
};

}  // namespace vphone
