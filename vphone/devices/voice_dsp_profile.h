// The voice_dsp profile section ([voice_dsp]).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "section.h"

namespace vphone {

// The voice wake-up DSP ([voice_dsp]).
struct VoiceDspProfile {
  bool present = true;
  std::string firmware_answer = "size";  // "size", "one", "error"
  bool stop_releases = true;
  int reports = 1;
  int wake_delay_ms = 1500;
  std::string phrase_file = "/system/etc/factorytest/sleep.pcm";
};

// Reads [voice_dsp] into `out`; the message names the file, line and key.
bool read_voice_dsp_profile(const toml::node& node, VoiceDspProfile* out, const std::string& file, std::string* error);

}  // namespace vphone
