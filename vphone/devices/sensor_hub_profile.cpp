/*
 * Turns the [sensor_hub] table into a SensorHubProfile, stopping at the first bad entry, when the
 * faults stored before it stay in the output.
 */
#include "sensor_hub_profile.h"

#include <cstdlib>

namespace vphone {

bool read_sensor_hub_profile(const toml::node& node, SensorHubProfile* out, const std::string& file,
                             std::string* e) {
  Section s(*node.as_table(), "sensor_hub", file, e);
  s.boolean("present", &out->present);
  s.boolean("command", &out->command);
  const toml::node* faults = s.node("faults");
  if (!s.finish()) return false;
  if (!faults) return true;
  const toml::table* table = faults->as_table();
  if (!table) return s.fail(*faults, "faults", "must be a table ([sensor_hub.faults])");
  for (const auto& [key, value] : *table) {
    std::string type(key.str());
    auto fault = value.value<std::string>();
    // Up to five digits and no sign, so atoi cannot overflow. Keys are compared as numbers once
    // stored: "7" and "07" both become 7, and the one met later replaces the other.
    bool number = !type.empty() && type.size() <= 5 && type.find_first_not_of("0123456789") == std::string::npos;
    if (!number || !fault || (*fault != "stuck" && *fault != "fails" && *fault != "empty")) {
      return refuse_key(value, "sensor_hub.faults." + type,
                        "must be a hub sensor type = \"stuck\", \"fails\" or \"empty\"", file, e);
    }
    out->faults[std::atoi(type.c_str())] = *fault;
  }
  return true;
}

}  // namespace vphone
