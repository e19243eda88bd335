// The fm profile section ([fm]).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "section.h"

namespace vphone {

// The FM receiver ([fm]).
struct FmProfile {
  bool present = true;
  std::string stations = "1021:950";  // initial fm.stations
  std::string fault;                  // "", "power-up", "hostile"
};

// Parses a station list "FREQ:RAW,..." (FREQ 875..1080, RAW an s32);
// false for a malformed list. At most 64 stations.
bool parse_fm_stations(const std::string& text, std::vector<std::pair<int, int32_t>>* out);

// Reads [fm] into `out`; the message names the file, line and key.
bool read_fm_profile(const toml::node& node, FmProfile* out, const std::string& file, std::string* error);

}  // namespace vphone
