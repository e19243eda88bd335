// The audio profile section ([audio]).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "section.h"

namespace vphone {

// The audio service: which control pipes it reads and how ([audio]).
struct AudioProfile {
  std::vector<std::string> pipes = {"/dev/pipe/mmi.audio.ctrl", "/data/local/media/mmi.audio.ctrl"};
  std::string mode = "reading";  // "reading", "stalled", "slow"
};

// Reads [audio] into `out`; the message names the file, line and key.
bool read_audio_profile(const toml::node& node, AudioProfile* out, const std::string& file, std::string* error);

}  // namespace vphone
