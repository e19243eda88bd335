/*
 * Turns the `[[input]]` tables of a profile into InputDeviceProfile entries, refusing the whole
 * profile at the first bad value. read_input_profile walks the array and hands each table to
 * read_input_device, which fills a local device from its keys, using code_list for the code arrays
 * and its own loop for the absolute axes. Defaults and rules that depend on several keys are
 * settled only once the table has been read, and the device is then appended to the shared
 * InputProfile.
 */
#include "evdev_profile.h"

#include <cstdint>

#include "input_codes.h"

namespace vphone {

namespace {

// A list of input codes, each a name of the kind's table or a number.
bool code_list(Section& s, const char* key, InputCodeKind kind, std::vector<int>* out) {
  // An absent key leaves `out` as it was, so the field's default stands; a present array replaces
  // it, even when empty.
  const toml::node* node = s.node(key);
  if (!node) return s.ok();
  const toml::array* array = node->as_array();
  if (!array) return s.fail(*node, key, "must be an array of code names or numbers");
  out->clear();
  for (const toml::node& item : *array) {
    int code = -1;
    if (item.is_string()) code = input_code(kind, *item.value<std::string>());
    // The range is checked on the 64-bit value, before narrowing, so a huge number cannot wrap
    // into a valid code. Items that are neither string nor integer keep -1 and are refused below.
    if (item.is_integer()) {
      int64_t v = *item.value<int64_t>();
      if (v >= 0 && v <= input_code_max(kind)) code = static_cast<int>(v);
    }
    if (code < 0) return s.fail(item, key, "holds \"" + text_of(item) + "\", which is not a known code");
    out->push_back(code);
  }
  return true;
}

bool read_input_device(const toml::node& item, InputProfile* p, const std::string& file,
                        std::string* e) {
  if (!item.is_table()) {
    return refuse_key(item, "input", "must hold tables ([[input]])", file, e);
  }
  Section s(*item.as_table(), "input", file, e);
  InputDeviceProfile d;
  s.string("name", &d.name);
  s.integer("bustype", &d.bustype, 0, 0xFFFF);
  s.integer("vendor", &d.vendor, 0, 0xFFFF);
  s.integer("product", &d.product, 0, 0xFFFF);
  s.integer("version", &d.version, 0, 0xFFFF);
  code_list(s, "keys", InputCodeKind::kKey, &d.keys);
  code_list(s, "rel", InputCodeKind::kRel, &d.rel);
  code_list(s, "switches", InputCodeKind::kSwitch, &d.switches);
  // Remembered now because the default depends on `keys` and `abs`, and `abs` is not read yet. An
  // explicit `repeat = false` must stay distinguishable from no key.
  const bool repeat_given = s.node("repeat") != nullptr;
  s.boolean("repeat", &d.repeat);
  s.integer("repeat_delay_ms", &d.repeat_delay_ms, 1, 10000);
  s.integer("repeat_period_ms", &d.repeat_period_ms, 1, 10000);
  s.integer("buffer", &d.buffer, 2, 65536);
  s.integer("vanish_ms", &d.vanish_ms, 0, 3600000);
  if (const toml::node* keys = s.node("virtualkeys")) {
    if (!keys->is_string()) return s.fail(*keys, "virtualkeys", "must be a string");
    d.virtualkeys = *keys->value<std::string>();
    if (d.virtualkeys.size() > 65536) {
      return s.fail(*keys, "virtualkeys", "must be at most 65536 bytes");
    }
    d.has_virtualkeys = true;
  }
  if (const toml::node* abs = s.node("abs")) {
    if (!abs->is_table()) return s.fail(*abs, "abs", "must be a table of axis = [min, max, ...]");
    Section as(*abs->as_table(), "input.abs", file, e);
    for (const auto& [key, value] : *abs->as_table()) {
      std::string axis(key.str());
      InputAxis a;
      a.code = input_code(InputCodeKind::kAbs, axis);
      if (a.code < 0) return as.fail(value, axis.c_str(), "is not a known axis");
      const toml::array* range = value.as_array();
      // `good` also guards the loop: it stops at the first bad element and never touches a null
      // `range`. Omitted trailing values stay 0, so [0, 1439, 8] gives fuzz 8, flat 0 and
      // resolution 0.
      bool good = range && range->size() >= 2 && range->size() <= 5;
      int fields[5] = {0, 0, 0, 0, 0};
      for (size_t i = 0; good && i < range->size(); ++i) {
        const toml::node& f = *range->get(i);
        good = f.is_integer() && *f.value<int64_t>() >= INT32_MIN && *f.value<int64_t>() <= INT32_MAX;
        if (good) fields[i] = static_cast<int>(*f.value<int64_t>());
      }
      if (!good || fields[0] > fields[1]) {
        return as.fail(value, axis.c_str(), "must be [min, max] or [min, max, fuzz, flat, resolution] with min <= max");
      }
      a.minimum = fields[0];
      a.maximum = fields[1];
      a.fuzz = fields[2];
      a.flat = fields[3];
      a.resolution = fields[4];
      d.abs.push_back(a);
      (void)as.node(axis.c_str());
    }
    if (!as.finish()) return false;
  }
  if (!s.finish()) return false;
  // A device with only keys gets repeat on; one with BTN_TOUCH and position axes gets it off.
  if (!repeat_given) d.repeat = !d.keys.empty() && d.abs.empty();
  if (d.name.empty() || d.name.size() > 79) {
    return s.fail(item, "name", "is needed (1 to 79 characters)");
  }
  // The name becomes part of a file name in /sys.
  if (d.has_virtualkeys && (d.name.find('/') != std::string::npos || d.name == "." || d.name == "..")) {
    return s.fail(item, "virtualkeys", "needs a device name that can be a file name (no '/')");
  }
  // Appended only after every check, so a refused table adds no half-filled device.
  p->devices.push_back(std::move(d));
  return true;
}

}  // namespace

bool read_input_profile(const toml::node& node, InputProfile* out, const std::string& file,
                        std::string* e) {
  const toml::array* list = node.as_array();
  if (!list) {
    return refuse_key(node, "input", "must be an array of tables ([[input]])", file, e);
  }
  out->devices.clear();
  for (const toml::node& item : *list) {
    if (!read_input_device(item, out, file, e)) return false;
  }
  // Counted after reading, so a bad entry is reported ahead of an overlong list. On either failure
  // `out` keeps the devices read so far.
  if (out->devices.size() > 32) {
    return refuse_key(node, "input", "lists more than 32 devices", file, e);
  }
  return true;
}

}  // namespace vphone
