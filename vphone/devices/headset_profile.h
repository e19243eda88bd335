// The headset profile section ([headset]).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "section.h"

namespace vphone {

// The headset jack ([headset]).
struct HeadsetProfile {
  bool node = true;                                 // /sys/class/switch/h2w/state exists
  std::string jack_device = "zelkphone-Jack";       // [[input]] device with the switches
  std::string button_device = "headset-keyboard";   // [[input]] device with the button
  std::string button_key = "media";
  std::string node_fault;                           // "" or "garbage"
};

// Reads [headset] into `out`; the message names the file, line and key.
bool read_headset_profile(const toml::node& node, HeadsetProfile* out, const std::string& file, std::string* error);

}  // namespace vphone
