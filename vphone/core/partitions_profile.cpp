/*
 * Reads four storage texts from a profile table, then accepts the two partition states only from
 * fixed word lists.
 */
#include "partitions_profile.h"

namespace vphone {

bool read_storage_profile(const toml::node& node, StorageProfile* out, const std::string& file,
                          std::string* e) {
  // The node must be a table: as_table() gives null for other kinds.
  const toml::table& table = *node.as_table();
  Section s(table, "storage", file, e);
  s.string("productinfo", &out->productinfo);
  s.string("data", &out->data);
  s.string("external_storage", &out->external_storage);
  s.string("secondary_storage", &out->secondary_storage);
  if (!s.finish()) return false;
  // Phone::start_program compares these words exactly, so an unchecked "readonly" would act like
  // "present".
  if (out->productinfo != "present" && out->productinfo != "missing" && out->productinfo != "read-only" &&
      out->productinfo != "full") {
    return s.fail(*table.get("productinfo"), "productinfo",
                  "must be \"present\", \"missing\", \"read-only\" or \"full\"");
  }
  if (out->data != "present" && out->data != "missing" && out->data != "read-only") {
    // The default "present" passes, so a value refused here normally has its key in the table for
    // get() to find.
    return s.fail(*table.get("data"), "data", "must be \"present\", \"missing\" or \"read-only\"");
  }
  return true;
}

}  // namespace vphone
