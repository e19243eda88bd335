// The sensor input devices' profile section ([[sensor_input]]).
#pragma once

#include <string>
#include <vector>

#include "section.h"

namespace vphone {

struct SensorInputProfile {
  std::string kind;            // "accel", "proximity", "light"
  std::string name;            // EVIOCGNAME
  double scale = 1;            // raw units per unit of the state value
  std::string report = "abs";  // accel: "abs" or "msc"
  std::string fault = "none";  // "none", "silent", "hostile"
  int vanish_ms = 0;           // unplugged this long after each start (0: never)
};

// The [[sensor_input]] entries, in order; see the sensors section of
// vphone/README.md.
struct SensorInputsProfile {
  std::vector<SensorInputProfile> list;
};

bool read_sensor_inputs_profile(const toml::node& node, SensorInputsProfile* out,
                                const std::string& file, std::string* error);

}  // namespace vphone
