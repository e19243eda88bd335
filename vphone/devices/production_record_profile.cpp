/*
 * Reads the two identity sections in the same order: each key is taken through Section, finish()
 * then settles whether the reads succeeded, and only after that come the checks on the values'
 * meaning. The node must be a table, and a failed read may leave the output partly filled.
 */
#include "production_record_profile.h"

#include <cstdint>

namespace vphone {

bool read_miscdata_profile(const toml::node& node, MiscdataProfile* out, const std::string& file,
                           std::string* e) {
  const toml::table& table = *node.as_table();
  Section s(table, "miscdata", file, e);
  // A [miscdata] section describes a partition that is there, unless it
  // says present = false.
  out->present = true;
  s.boolean("present", &out->present);
  s.string("magic", &out->magic);
  s.string("sn1", &out->sn1);
  s.string("sn2", &out->sn2);
  s.text_list("stations", false, &out->stations);
  // Looking for the key itself tells a stated 0 from no count at all.
  if (table.get("station_count")) {
    out->has_station_count = true;
    s.long_integer("station_count", &out->station_count, INT32_MIN, INT32_MAX);
  }
  s.long_integer("test_sign", &out->test_sign, 0, UINT32_MAX);
  s.long_integer("item", &out->item, 0, UINT32_MAX);
  s.string("raw", &out->raw);
  if (!s.finish()) return false;
  if (out->raw.empty() && out->magic.size() != 4) {
    // The default magic has four characters, so starting from defaults a wrong length means the
    // key is in the table and get() finds it. The node check below relies on its default in the
    // same way.
    return s.fail(*table.get("magic"), "magic", "must be four characters, such as \"ZK15\"");
  }
  return true;
}

bool read_chip_uid_profile(const toml::node& node, ChipUidProfile* out, const std::string& file,
                           std::string* e) {
  const toml::table& table = *node.as_table();
  Section s(table, "chip_uid", file, e);
  s.string("node", &out->node);
  s.string("text", &out->text);
  s.boolean("newline", &out->newline);
  if (!s.finish()) return false;
  if (out->node != "efuse_otp" && out->node != "otp_ap_efuse" && out->node != "none") {
    return s.fail(*table.get("node"), "node", "must be \"efuse_otp\", \"otp_ap_efuse\" or \"none\"");
  }
  return true;
}

}  // namespace vphone
