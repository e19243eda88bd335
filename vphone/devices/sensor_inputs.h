// The sensor input devices: an accelerometer (also what the gravity test
// finds by a name holding "acc"), a proximity sensor and a light sensor,
// each a kernel input device /dev/input/eventN numbered after the
// profile's [[input]] devices, in the order of its [[sensor_input]] list.
//
// Mimics the input drivers of such sensors: the accelerometer reports
// ABS_X, ABS_Y and ABS_Z (or, with report = "msc", EV_MSC codes 0, 1, 2)
// in raw units of `scale` per m/s² (1 plain, 1000 milli-units); proximity
// ABS_DISTANCE, light ABS_MISC, both as `scale` per unit. Every change of
// the state key (`sensor.accel` "x,y,z", `sensor.proximity`,
// `sensor.light`) is one report, sent even when it repeats the last value,
// as a driver that reports each sample does (a scenario's `set` to the same
// value is a new sample). Simplified: no sampling of its own — the state
// tree is the sensor, and a device reports only when its key is set (a new
// opener gets nothing until then, as with evdev).
//
// Faults (`fault`): "silent" (the device is there and never reports) and
// "hostile" (every report comes with events of codes the sensor does not
// have and values at the ends of the 32-bit range). A missing sensor is
// one the profile does not list.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "device.h"
#include "evdev.h"
#include "sensor_inputs_profile.h"

namespace vphone {

// The raw reports one state value makes on a device of `p`.
std::vector<InputEventSpec> sensor_input_events(const SensorInputProfile& p,
                                                const std::string& value);

class SensorInputs : public Device {
 public:
  ~SensorInputs() override;
  bool attach(PhoneContext& phone, std::string* error) override;
  void on_program_started(pid_t program_pid) override;
  void detach() override;

 private:
  struct Sensor;
  StateTree* state_ = nullptr;
  BridgeServer* bridge_ = nullptr;
  std::vector<std::shared_ptr<Sensor>> sensors_;
  std::vector<int> watches_;
  std::vector<std::string> paths_;
  NodeUnplug unplug_;  // the devices with vanish_ms
};

}  // namespace vphone
