// The input event devices' profile section ([[input]]).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "section.h"

namespace vphone {

// One input event device ([[input]]), /dev/input/eventN in list order.
struct InputAxis {
  int code = 0;
  int minimum = 0, maximum = 0, fuzz = 0, flat = 0, resolution = 0;
};
struct InputDeviceProfile {
  std::string name;                 // EVIOCGNAME
  int bustype = 0x19, vendor = 1, product = 1, version = 0x100;  // EVIOCGID
  std::vector<int> keys;            // EV_KEY codes
  std::vector<int> rel;             // EV_REL codes
  std::vector<InputAxis> abs;       // EV_ABS axes
  std::vector<int> switches;        // EV_SW codes
  // EV_REP: the input core repeats a held key after `repeat_delay_ms`,
  // then every `repeat_period_ms`. Unset in the profile: on for a device
  // with keys and no absolute axes (a keypad), off otherwise.
  bool repeat = false;
  int repeat_delay_ms = 250, repeat_period_ms = 33;
  // Events each open's buffer holds, as evdev sizes a client's buffer.
  int buffer = 64;
  // The device is unplugged this long after the program starts (0: never);
  // it is back at the next start.
  int vanish_ms = 0;
  // The board's virtual-key map, served as
  // /sys/board_properties/virtualkeys.<name> when the profile gives one.
  bool has_virtualkeys = false;
  std::string virtualkeys;
};

// Every input event device ([[input]]), in list order.
struct InputProfile {
  std::vector<InputDeviceProfile> devices;
};

// Reads [[input]] into `out`; the message names the file, line and key.
bool read_input_profile(const toml::node& node, InputProfile* out, const std::string& file,
                        std::string* error);

}  // namespace vphone
