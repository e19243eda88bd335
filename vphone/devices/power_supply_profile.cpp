/*
 * Fills a PowerProfile from its TOML table, then checks that the charger chip is one of the two
 * known kinds.
 */
#include "power_supply_profile.h"

namespace vphone {

bool read_power_profile(const toml::node& node, PowerProfile* out, const std::string& file,
                        std::string* e) {
  const toml::table& table = *node.as_table();
  Section s(table, "power", file, e);
  s.boolean("battery", &out->battery);
  s.boolean("chargers", &out->chargers);
  s.boolean("fuel_gauge", &out->fuel_gauge);
  s.string("charger_ic", &out->charger_ic);
  s.boolean("stop_charge_writable", &out->stop_charge_writable);
  if (!s.finish()) return false;
  // Checked after finish(), so errors that the section reader found are reported first and this
  // test sees only a section that was read without them.
  if (out->charger_ic != "platform" && out->charger_ic != "external") {
    return s.fail(*table.get("charger_ic"), "charger_ic", "must be \"platform\" or \"external\"");
  }
  return true;
}

}  // namespace vphone
