// The power supplies' profile section ([power]); see the power supplies
// section of vphone/README.md.
#pragma once

#include <string>

#include "section.h"

namespace vphone {

struct PowerProfile {
  bool battery = true;                  // /sys/class/power_supply/battery
  bool chargers = true;                 // usb/ and ac/ with their online flags
  bool fuel_gauge = true;               // zelkfgu/fgu_current
  std::string charger_ic = "platform";  // "platform" or "external"
  bool stop_charge_writable = true;     // false: stop_charge is read-only
};

// Reads [power] into `out`; the message names the file, line and key.
bool read_power_profile(const toml::node& node, PowerProfile* out, const std::string& file,
                        std::string* error);

}  // namespace vphone
