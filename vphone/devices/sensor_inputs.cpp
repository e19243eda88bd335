// The sensor input devices (see sensor_inputs.h).
#include "sensor_inputs.h"

#include <climits>
#include <cmath>
#include <cstdlib>

#include "state_tree.h"

namespace vphone {

namespace {

// Any other kind falls through to light, as it does in device_description(); the profile reader
// admits only "accel", "proximity" and "light".
std::string state_key(const std::string& kind) {
  if (kind == "accel") return "sensor.accel";
  if (kind == "proximity") return "sensor.proximity";
  return "sensor.light";
}

// Scales and rounds to the nearest integer: 9.8 gives 10 at scale 1 and 9800 at scale 1000. NaN
// and infinity become 0, and the clamp is done in double because casting an out-of-range double to
// int32_t is undefined.
int32_t raw(double value, double scale) {
  double r = std::round(value * scale);
  if (!std::isfinite(r)) return 0;
  return static_cast<int32_t>(std::clamp(r, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

InputDeviceProfile device_description(const SensorInputProfile& p) {
  InputDeviceProfile d;
  d.name = p.name;
  d.bustype = 0x18;  // I2C
  auto axis = [](int code, int min, int max) {
    InputAxis a;
    a.code = code;
    a.minimum = min;
    a.maximum = max;
    return a;
  };
  if (p.kind == "accel") {
    for (int code : {ABS_X, ABS_Y, ABS_Z}) d.abs.push_back(axis(code, INT_MIN, INT_MAX));
  } else if (p.kind == "proximity") {
    d.abs.push_back(axis(ABS_DISTANCE, INT_MIN, INT_MAX));
  } else {
    d.abs.push_back(axis(ABS_MISC, INT_MIN, INT_MAX));
  }
  return d;
}

}  // namespace

// Builds the events of one sample without touching a device. "silent" gives an empty list, while
// "hostile" puts two foreign events first and then replaces the sensor's own values with the ends
// of the range.
std::vector<InputEventSpec> sensor_input_events(const SensorInputProfile& p,
                                                const std::string& value) {
  std::vector<InputEventSpec> events;
  if (p.fault == "silent") return events;
  if (p.fault == "hostile") {
    events.push_back({EV_ABS, ABS_RX, INT_MIN});
    events.push_back({EV_MSC, 7, INT_MAX});
  }
  if (p.kind == "accel") {
    // Numbers that are missing or unreadable stay 0: "1,2" gives 1, 2, 0, and parsing stops at the
    // first part strtod cannot read.
    double v[3] = {0, 0, 0};
    const char* s = value.c_str();
    for (int i = 0; i < 3 && *s; ++i) {
      char* end = nullptr;
      v[i] = std::strtod(s, &end);
      if (end == s) break;
      s = end;
      while (*s == ',' || *s == ' ') ++s;
    }
    const uint16_t type = p.report == "msc" ? EV_MSC : EV_ABS;
    for (int i = 0; i < 3; ++i) {
      int32_t r = p.fault == "hostile" ? (i == 0 ? INT_MIN : INT_MAX) : raw(v[i], p.scale);
      // The index serves as the code for both types, since ABS_X, ABS_Y and ABS_Z are 0, 1 and 2.
      // "0,0,9.8" at scale 1000 is sent as 0, 0, 9800.
      events.push_back({type, static_cast<uint16_t>(i), r});
    }
  } else {
    int32_t r = p.fault == "hostile" ? INT_MIN : raw(std::strtod(value.c_str(), nullptr), p.scale);
    events.push_back({EV_ABS, static_cast<uint16_t>(p.kind == "proximity" ? ABS_DISTANCE : ABS_MISC), r});
  }
  return events;
}

// One sensor device: an event device with the sensor it reports.
struct SensorInputs::Sensor : public EventDevice {
  explicit Sensor(const SensorInputProfile& p) : EventDevice(device_description(p)), profile(p) {}
  SensorInputProfile profile;
};

SensorInputs::~SensorInputs() { detach(); }

bool SensorInputs::attach(PhoneContext& phone, std::string* error) {
  const std::vector<SensorInputProfile>& list = phone.profile.section<SensorInputsProfile>().list;
  state_ = &phone.state;
  bridge_ = &phone.bridge;
  const char* defaults[][2] = {{"sensor.accel", "0,0,9.8"}, {"sensor.light", "300"}, {"sensor.proximity", "5"}};
  for (const auto& d : defaults) {
    std::string value = d[1];
    // A comma in the default decides how many numbers the key holds: three for "0,0,9.8", one for
    // "300".
    state_->declare_default(d[0], d[1], KeyType::numbers(value.find(',') == std::string::npos ? 1 : 3));
  }
  // Numbering goes on after the [[input]] devices: with two of those, the first sensor is
  // /dev/input/event2.
  size_t number = phone.profile.section<InputProfile>().devices.size();
  for (const SensorInputProfile& p : list) {
    auto sensor = std::make_shared<Sensor>(p);
    std::string path = "/dev/input/event" + std::to_string(number++);
    // A failure here leaves the earlier nodes and watches in place; detach() removes them, at the
    // latest from the destructor.
    if (!phone.bridge.add_node(phone.root, path, sensor, error)) return false;
    paths_.push_back(path);
    sensors_.push_back(sensor);
    // The watch holds a bare pointer. It stays valid because sensors_ owns the Sensor, and growing
    // that vector moves only the shared_ptr.
    Sensor* s = sensor.get();
    watches_.push_back(state_->watch(state_key(p.kind), [s](const std::string&, const std::string& value) {
      s->emit_samples(sensor_input_events(s->profile, value));
    }));
  }
  return true;
}

void SensorInputs::detach() {
  if (state_) {
    // Watches go before the nodes, so a state change is not reported to a device being removed.
    // Both lists are then emptied, which makes the destructor's second call do nothing.
    for (int id : watches_) state_->unwatch(id);
  }
  watches_.clear();
  if (bridge_) {
    for (const std::string& path : paths_) bridge_->remove_node(path);
  }
  paths_.clear();
}

}  // namespace vphone
