/*
 * Reads the `fm` table of a profile and checks its station list. read_fm_profile takes the keys
 * first, then runs parse_fm_stations purely as a check: the parsed pairs are dropped and the text
 * itself stays in the profile.
 */
#include "fm_profile.h"

#include <cstdio>
#include <climits>

namespace vphone {

bool read_fm_profile(const toml::node& node, FmProfile* out, const std::string& file, std::string* e) {
  const toml::table& table = *node.as_table();
  Section s(table, "fm", file, e);
  s.boolean("present", &out->present);
  s.string("stations", &out->stations);
  std::string fault = "none";
  s.string("fault", &fault);
  if (!s.finish()) return false;
  std::vector<std::pair<int, int32_t>> list;
  if (!parse_fm_stations(out->stations, &list)) {
    return s.fail(*table.get("stations"), "stations", "must be \"FREQ:RAW,...\" with FREQ in 875..1080");
  }
  if (fault != "none" && fault != "power-up" && fault != "hostile") {
    return s.fail(*table.get("fault"), "fault", "must be \"none\", \"power-up\" or \"hostile\"");
  }
  // "none" is stored as an empty string, so users of the profile test for empty.
  out->fault = fault == "none" ? "" : fault;
  return true;
}

bool parse_fm_stations(const std::string& text, std::vector<std::pair<int, int32_t>>* out) {
  out->clear();
  if (text.empty()) return true;
  size_t pos = 0;
  // `<=` lets the empty item after a trailing comma be seen and refused.
  while (pos <= text.size()) {
    size_t end = text.find(',', pos);
    std::string item = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    int freq = 0;
    long long raw = 0;
    char tail = 0;
    // `tail` catches leftovers: "880:5" converts two fields and passes, "880:5x" converts three
    // and fails.
    if (item.size() > 24 || std::sscanf(item.c_str(), "%d:%lld%c", &freq, &raw, &tail) != 2 ||
        freq < 875 || freq > 1080 || raw < INT32_MIN || raw > INT32_MAX || out->size() >= 64) {
      return false;
    }
    out->emplace_back(freq, static_cast<int32_t>(raw));
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return true;
}

}  // namespace vphone
