// The indicators' profile section ([indicators]).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "section.h"

namespace vphone {

// The phone's indicators ([indicators]): the status LED's colours, the two
// backlights and the vibrator, each a sysfs device that may be absent; see
// the indicators section of vphone/README.md.
struct IndicatorsProfile {
  std::vector<std::string> leds = {"red", "green", "blue"};  // /sys/class/leds/NAME
  int led_max = 255;               // their max_brightness
  bool lcd_backlight = true;       // /sys/class/backlight/zelk_backlight
  int lcd_backlight_max = 255;
  bool key_backlight = true;       // /sys/class/leds/keyboard-backlight
  int key_backlight_max = 1;
  bool vibrator = true;            // /sys/class/timed_output/vibrator
  int vibrator_max_ms = 15000;     // longer requests are cut to this
  // How the LED, backlight and vibrator attributes take a write: "" as
  // their drivers do, "EIO" every store fails (hardware that does not
  // answer), "EACCES" the attributes are read-only (an open for writing
  // fails, as kernfs checks the mode on open).
  std::string refuse_writes;
};

// Reads [indicators] into `out`; the message names the file, line and key.
bool read_indicators_profile(const toml::node& node, IndicatorsProfile* out, const std::string& file,
                             std::string* error);

}  // namespace vphone
