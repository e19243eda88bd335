/*
 * Reads the [indicators] table into an IndicatorsProfile. Section collects the values and checks
 * the numeric ranges; the words and colour names that need a fixed set are checked after finish()
 * has succeeded.
 */
#include "indicators_profile.h"

namespace vphone {

bool read_indicators_profile(const toml::node& node, IndicatorsProfile* out, const std::string& file,
                             std::string* e) {
  // The caller must pass a table node: as_table() gives null for any other kind.
  const toml::table& table = *node.as_table();
  Section s(table, "indicators", file, e);
  IndicatorsProfile& d = *out;
  s.text_list("leds", false, &d.leds);
  s.integer("led_max", &d.led_max, 1, 65535);
  // A missing switch keeps the value already in `out`; one of another type is refused with its own
  // message.
  if (const toml::node* n = s.node("lcd_backlight")) {
    if (!n->is_boolean()) return s.fail(*n, "lcd_backlight", "must be true or false");
    d.lcd_backlight = *n->value<bool>();
  }
  s.integer("lcd_backlight_max", &d.lcd_backlight_max, 0, 65535);
  if (const toml::node* n = s.node("key_backlight")) {
    if (!n->is_boolean()) return s.fail(*n, "key_backlight", "must be true or false");
    d.key_backlight = *n->value<bool>();
  }
  s.integer("key_backlight_max", &d.key_backlight_max, 0, 65535);
  if (const toml::node* n = s.node("vibrator")) {
    if (!n->is_boolean()) return s.fail(*n, "vibrator", "must be true or false");
    d.vibrator = *n->value<bool>();
  }
  s.integer("vibrator_max_ms", &d.vibrator_max_ms, 1, 3600000);
  s.string("refuse_writes", &d.refuse_writes);
  if (!s.finish()) return false;
  if (!d.refuse_writes.empty() && d.refuse_writes != "EIO" && d.refuse_writes != "EACCES") {
    return s.fail(*table.get("refuse_writes"), "refuse_writes", "must be \"\", \"EIO\" or \"EACCES\"");
  }
  // Only these three names are let through because led.color is composed of exactly them; another
  // LED would have files but no place in the colour.
  for (const std::string& led : d.leds) {
    if (led != "red" && led != "green" && led != "blue") {
      return s.fail(*table.get("leds"), "leds", "names \"" + led +
                    "\"; the status LED's colours are \"red\", \"green\" and \"blue\"");
    }
  }
  return true;
}

}  // namespace vphone
