/*
 * Turns a parsed [headset] table into a HeadsetProfile, letting Section read the keys and then
 * checking the fault word and the button's key name itself.
 */
#include "headset_profile.h"

#include "input_codes.h"
namespace vphone {

bool read_headset_profile(const toml::node& node, HeadsetProfile* out, const std::string& file, std::string* e) {
  const toml::table& table = *node.as_table();
  Section s(table, "headset", file, e);
  s.boolean("node", &out->node);
  s.string("jack_device", &out->jack_device);
  s.string("button_device", &out->button_device);
  s.string("button_key", &out->button_key);
  std::string fault = "none";
  s.string("node_fault", &fault);
  if (!s.finish()) return false;
  if (fault != "none" && fault != "garbage") {
    return s.fail(*table.get("node_fault"), "node_fault", "must be \"none\" or \"garbage\"");
  }
  // The profile's word for no fault is "none", but the struct holds it as an empty string.
  out->node_fault = fault == "none" ? "" : fault;
  if (input_code(InputCodeKind::kKey, out->button_key) < 0) {
    return s.fail(*table.get("button_key"), "button_key", "is not a key name or code");
  }
  return true;
}

}  // namespace vphone
