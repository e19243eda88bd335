/*
 * Reads the [mixer] table into a MixerProfile and checks the fault word and the length of each
 * control name; after a false return `out` may already hold some of the values.
 */
#include "mixer_profile.h"

namespace vphone {

bool read_mixer_profile(const toml::node& node, MixerProfile* out, const std::string& file, std::string* e) {
  const toml::table& table = *node.as_table();
  Section s(table, "mixer", file, e);
  s.boolean("present", &out->present);
  s.text_list("controls", false, &out->controls);
  std::string fault = "none";
  s.string("fault", &fault);
  if (!s.finish()) return false;
  if (fault != "none" && fault != "set-error") {
    return s.fail(*table.get("fault"), "fault", "must be \"none\" or \"set-error\"");
  }
  // The struct holds "none" as an empty string.
  out->fault = fault == "none" ? "" : fault;
  for (const std::string& c : out->controls) {
    // Counts bytes, not characters: 43 pass, 44 are refused.
    if (c.empty() || c.size() > 43) {
      return s.fail(*table.get("controls"), "controls", "names a control of 0 or more than 43 bytes");
    }
  }
  return true;
}

}  // namespace vphone
