/*
 * Reads the [[sensor_input]] array into a list of SensorInputProfile, keeping the file's order,
 * from which SensorInputs numbers its device nodes. Each entry starts from the struct's defaults
 * and is appended only after all its checks pass. The first bad entry ends the reading with false,
 * leaving the entries before it in the list.
 */
#include "sensor_inputs_profile.h"

namespace vphone {

bool read_sensor_inputs_profile(const toml::node& node, SensorInputsProfile* out,
                                const std::string& file, std::string* e) {
  const toml::array* array = node.as_array();
  if (!array) return refuse_key(node, "sensor_input", "must be an array of tables ([[sensor_input]])", file, e);
  out->list.clear();
  for (const toml::node& item : *array) {
    if (!item.is_table()) return refuse_key(item, "sensor_input", "must hold tables ([[sensor_input]])", file, e);
    Section s(*item.as_table(), "sensor_input", file, e);
    SensorInputProfile p;
    s.string("kind", &p.kind);
    s.string("name", &p.name);
    s.string("report", &p.report);
    s.string("fault", &p.fault);
    s.integer("vanish_ms", &p.vanish_ms, 0, 3600000);
    if (const toml::node* scale = s.node("scale")) {
      auto v = scale->value<double>();
      // Written as !(*v > 0) so that NaN, which fails every comparison, is refused along with 0
      // and negatives.
      if (!v || !(*v > 0) || *v > 1e6) return s.fail(*scale, "scale", "must be a number above 0, at most 1000000");
      p.scale = *v;
    }
    if (!s.finish()) return false;
    if (p.kind != "accel" && p.kind != "proximity" && p.kind != "light") {
      return s.fail(item, "kind", "must be \"accel\", \"proximity\" or \"light\"");
    }
    if (p.name.empty() || p.name.size() > 79) return s.fail(item, "name", "must be 1 to 79 characters");
    // "msc" is limited to the accelerometer because sensor_input_events() looks at report for that
    // kind alone.
    if (p.report != "abs" && !(p.report == "msc" && p.kind == "accel")) {
      return s.fail(item, "report", "must be \"abs\" or, for an accelerometer, \"msc\"");
    }
    if (p.fault != "none" && p.fault != "silent" && p.fault != "hostile") {
      return s.fail(item, "fault", "must be \"none\", \"silent\" or \"hostile\"");
    }
    out->list.push_back(p);
  }
  return true;
}

}  // namespace vphone
