// The sensor hub's profile section ([sensor_hub]).
#pragma once

#include <map>
#include <string>

#include "section.h"

namespace vphone {

// [sensor_hub] present, command, and [sensor_hub.faults] TYPE = "stuck" |
// "fails" | "empty"; see the sensors section of vphone/README.md.
struct SensorHubProfile {
  bool present = true;
  bool command = true;
  std::map<int, std::string> faults;  // hub sensor type -> fault
};

bool read_sensor_hub_profile(const toml::node& node, SensorHubProfile* out, const std::string& file,
                             std::string* error);

}  // namespace vphone
