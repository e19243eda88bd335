/*
 * Reads the [sensors] table into a SensorsProfile and checks it, first the module mode and then
 * each sensor in the list. The first problem ends the read with false. Entries are appended as
 * they pass, so the output may be partly filled by then.
 */
#include "sensors_profile.h"

#include "../hal/sensors/sensors_wire.h"

namespace vphone {

bool read_sensors_profile(const toml::node& node, SensorsProfile* out, const std::string& file,
                          std::string* e) {
  Section s(*node.as_table(), "sensors", file, e);
  s.string("module", &out->module);
  const toml::node* list = s.node("list");
  if (!s.finish()) return false;
  static const char* const kModes[] = {"present", "missing", "open-fails", "poll-fails", "hostile"};
  bool known = false;
  for (const char* m : kModes) known = known || out->module == m;
  if (!known) {
    return s.fail(*node.as_table()->get("module"), "module",
                  "must be \"present\", \"missing\", \"open-fails\", \"poll-fails\" or \"hostile\"");
  }
  if (!list) return true;
  const toml::array* array = list->as_array();
  if (!array) return s.fail(*list, "list", "must be an array of tables ([[sensors.list]])");
  // Cleared only when the profile has a list, which then replaces the one in *out.
  out->list.clear();
  for (const toml::node& item : *array) {
    if (!item.is_table()) return s.fail(item, "list", "must hold tables ([[sensors.list]])");
    Section entry(*item.as_table(), "sensors.list", file, e);
    SensorEntry sensor;
    // Lies outside the accepted range, so it marks a missing handle; the struct's default of 0
    // would pass for a real one.
    sensor.handle = -1;
    entry.string("name", &sensor.name);
    entry.integer("type", &sensor.type, 0, 65535);
    entry.integer("handle", &sensor.handle, 0, 1000000);
    entry.integer("min_delay_us", &sensor.min_delay_us, 0, 10000000);
    if (!entry.finish()) return false;
    // The service sends the name as the tail of a text line, so spaces are fine but a newline
    // would split the entry.
    if (sensor.name.empty() || sensor.name.size() > vphone_sensors::kMaxNameLength ||
        sensor.name.find('\n') != std::string::npos) {
      return entry.fail(item, "name", "must be 1 to 255 characters on one line");
    }
    if (sensor.handle < 0) return entry.fail(item, "handle", "is needed");
    if (out->list.size() >= static_cast<size_t>(vphone_sensors::kMaxSensors)) {
      return entry.fail(item, "name", "is one sensor too many (at most 32)");
    }
    out->list.push_back(sensor);
  }
  return true;
}

}  // namespace vphone
