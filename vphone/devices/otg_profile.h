// The USB OTG port's profile section ([otg]); see the USB OTG section of
// vphone/README.md.
#pragma once

#include <string>

#include "section.h"

namespace vphone {

struct OtgProfile {
  std::string kind = "type-c";  // "type-a", "type-c", "usb3" or "none"
  bool detect = true;           // false: the detection node says the port is off
  bool status_readable = true;  // false: the cable and role nodes cannot be opened
};

// Reads [otg] into `out`; the message names the file, line and key.
bool read_otg_profile(const toml::node& node, OtgProfile* out, const std::string& file,
                      std::string* error);

}  // namespace vphone
