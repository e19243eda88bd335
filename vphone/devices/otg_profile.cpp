/*
 * Fills an OtgProfile from its TOML table and accepts only the four kinds of port.
 */
#include "otg_profile.h"

namespace vphone {

bool read_otg_profile(const toml::node& node, OtgProfile* out, const std::string& file,
                      std::string* e) {
  const toml::table& table = *node.as_table();
  Section s(table, "otg", file, e);
  s.string("kind", &out->kind);
  s.boolean("detect", &out->detect);
  s.boolean("status_readable", &out->status_readable);
  if (!s.finish()) return false;
  // The default kind passes this test, so a refused one came from the table and get("kind") finds
  // it.
  if (out->kind != "type-a" && out->kind != "type-c" && out->kind != "usb3" && out->kind != "none") {
    return s.fail(*table.get("kind"), "kind", "must be \"type-a\", \"type-c\", \"usb3\" or \"none\"");
  }
  return true;
}

}  // namespace vphone
