// The mixer profile section ([mixer]).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "section.h"

namespace vphone {

// The sound card's mixer ([mixer]).
struct MixerProfile {
  bool present = true;
  std::vector<std::string> controls = {"micbias2 power"};
  std::string fault;  // "" or "set-error"
};

// Reads [mixer] into `out`; the message names the file, line and key.
bool read_mixer_profile(const toml::node& node, MixerProfile* out, const std::string& file, std::string* error);

}  // namespace vphone
