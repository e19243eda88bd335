// The sensors module's profile section ([sensors]).
#pragma once

#include <string>
#include <vector>

#include "section.h"

namespace vphone {

struct SensorEntry {
  std::string name;
  int type = 0;
  int handle = 0;
  int min_delay_us = 10000;
};

// [sensors] module = "present" | "missing" | "open-fails" | "poll-fails" |
// "hostile", and the list [[sensors.list]] name, type, handle, min_delay_us;
// see the sensors section of vphone/README.md.
struct SensorsProfile {
  std::string module = "present";
  std::vector<SensorEntry> list;
};

bool read_sensors_profile(const toml::node& node, SensorsProfile* out, const std::string& file,
                          std::string* error);

}  // namespace vphone
