/*
 * Reads the [camera], [flash] and [fingerprint] tables of a profile into their structs and refuses
 * values the models have no meaning for. Each reader takes its keys through a Section, stops if
 * finish() reports a failure, and only then compares words with the allowed lists. Values go
 * straight into the caller's struct, so after a false return it may be partly changed.
 */
#include "camera_profile.h"

#include <climits>
#include <initializer_list>

namespace vphone {

namespace {

// Returns true at the first match, otherwise fails with the full list of allowed words. The
// failure path dereferences the key's node, which is null for an absent key, so the struct's
// default must itself be in the list.
bool one_of(Section& s, const toml::table& table, const char* key, const std::string& value,
            std::initializer_list<const char*> allowed) {
  std::string list;
  for (const char* a : allowed) {
    if (value == a) return true;
    list += std::string(list.empty() ? "" : ", ") + "\"" + a + "\"";
  }
  return s.fail(*table.get(key), key, "must be one of " + list);
}

}  // namespace

bool read_camera_profile(const toml::node& node, CameraProfile* out, const std::string& file,
                         std::string* e) {
  // as_table() gives null for any other kind of node, so the caller must pass a table.
  const toml::table& table = *node.as_table();
  Section s(table, "camera", file, e);
  CameraProfile& c = *out;
  s.string("module", &c.module);
  s.integer("init_error", &c.init_error, INT_MIN, INT_MAX);
  std::vector<std::string> ids;
  bool has_ids = table.contains("fail_init");
  s.text_list("fail_init", true, &ids);
  if (!s.finish()) return false;
  if (!one_of(s, table, "module", c.module, {"present", "missing", "no-init", "no-capture"})) return false;
  // A list in the profile replaces the ids already in the struct instead of adding to them, and an
  // empty list clears them.
  if (has_ids) c.fail_init.clear();
  for (const std::string& id : ids) {
    // Exactly one digit from 0 to 3, so "4", "-1" and "00" are all refused and the subtraction
    // below gives a valid camera id. A repeated id is kept; Camera::attach only searches the list.
    if (id.size() != 1 || id[0] < '0' || id[0] > '3') {
      return s.fail(*table.get("fail_init"), "fail_init", "must list camera ids 0 to 3");
    }
    c.fail_init.push_back(id[0] - '0');
  }
  // A failing camera must answer a non-zero code. The default is not 0 either, so a 0 here
  // normally comes from the table and its node exists for the message.
  if (c.init_error == 0) return s.fail(*table.get("init_error"), "init_error", "must not be 0 (success)");
  return true;
}

bool read_flash_profile(const toml::node& node, FlashProfile* out, const std::string& file,
                        std::string* e) {
  const toml::table& table = *node.as_table();
  Section s(table, "flash", file, e);
  s.string("control", &out->control);
  if (!s.finish()) return false;
  return one_of(s, table, "control", out->control, {"primary", "fallback", "none", "refusing"});
}

bool read_fingerprint_profile(const toml::node& node, FingerprintProfile* out,
                              const std::string& file, std::string* e) {
  const toml::table& table = *node.as_table();
  Section s(table, "fingerprint", file, e);
  FingerprintProfile& f = *out;
  s.string("library", &f.library);
  // The results take the whole int range, 0 included, so only the library word is checked after
  // finish().
  s.integer("spi_test", &f.spi_test, INT_MIN, INT_MAX);
  s.integer("interrupt_test", &f.interrupt_test, INT_MIN, INT_MAX);
  s.integer("reset_test", &f.reset_test, INT_MIN, INT_MAX);
  s.integer("deadpixel_test", &f.deadpixel_test, INT_MIN, INT_MAX);
  s.integer("bubble_test", &f.bubble_test, INT_MIN, INT_MAX);
  s.integer("no_finger", &f.no_finger, INT_MIN, INT_MAX);
  if (!s.finish()) return false;
  return one_of(s, table, "library", f.library, {"present", "missing", "incomplete"});
}

}  // namespace vphone
