#include "partitions_profile.h"

namespace vphone {

bool read_storage_profile(const toml::node& node, StorageProfile* out, const std::string& file,
                          std::string* e) {
  const toml::table& table = *node.as_table();
  Section s(table, "storage", file, e);
  s.string("productinfo", &out->productinfo);
  s.string("data", &out->data);
  s.string("external_storage", &out->external_storage);
  s.string("secondary_storage", &out->secondary_storage);
  if (!s.finish()) return false;
  for (const char* key : {"productinfo", "data"}) {
    const std::string& v = std::string(key) == "data" ? out->data : out->productinfo;
    if (v != "present" && v != "missing" && v != "read-only") {
      return s.fail(*table.get(key), key, "must be \"present\", \"missing\" or \"read-only\"");
    }
  }
  return true;
}

}  // namespace vphone
