/*
 * Reads a TOML table key by key, turning values into C++ types or into one refusal message that
 * carries the file, line and dotted key. The typed readers reach the table through node() or
 * take(), which note the key as known before looking it up. The first failure clears ok_ and
 * writes the message; later failures leave that message alone. A caller asks for its known keys
 * first and calls finish() last, since finish() refuses whatever was not asked for.
 */
#include "section.h"

#include <cstdint>
#include <sstream>

namespace vphone {

std::string where(const toml::node& node, const std::string& fallback_file) {
  const toml::source_region& src = node.source();
  std::string file = src.path ? std::string(*src.path) : fallback_file;
  return file + ":" + std::to_string(src.begin.line);
}

// By the node's own type: the library's conversion of a float to an
// integer casts before it checks the range, which is undefined for 7e20.
std::string text_of(const toml::node& node) {
  if (const auto* s = node.as_string()) return s->get();
  if (const auto* i = node.as_integer()) return std::to_string(i->get());
  if (const auto* d = node.as_floating_point()) {
    std::ostringstream out;
    // The stream's default precision keeps six significant digits: 0.1234567 becomes "0.123457"
    // and 7e20 becomes "7e+20".
    out << d->get();
    return out.str();
  }
  if (const auto* b = node.as_boolean()) return b->get() ? "1" : "0";
  // Arrays, tables and dates end up here as empty text, which is why text_list() and text_map()
  // check the type before calling.
  return {};
}

bool refuse_key(const toml::node& node, const std::string& key, const std::string& why,
                const std::string& file, std::string* error) {
  if (error) *error = where(node, file) + ": key \"" + key + "\" " + why;
  return false;
}

namespace {

bool is_scalar_text(const toml::node& node) {
  return node.is_string() || node.is_integer() || node.is_floating_point() || node.is_boolean();
}

}  // namespace

bool Section::string(const char* key, std::string* out) {
  const toml::node* node = take(key);
  if (!node) return ok_;
  if (auto s = node->value<std::string>()) {
    *out = *s;
    return true;
  }
  return fail(*node, key, "must be a string");
}

bool Section::integer(const char* key, int* out, int min, int max) {
  long long v = 0;
  if (!long_integer(key, &v, min, max)) return false;
  // An absent key also gets here, with v still 0, so the table is asked again before the default
  // in *out is overwritten. The limits are ints, so the cast loses nothing.
  if (table_.get(key)) *out = static_cast<int>(v);
  return true;
}

bool Section::long_integer(const char* key, long long* out, long long min, long long max) {
  const toml::node* node = this->node(key);
  if (!node) return ok_;
  const auto* integer = node->as_integer();
  if (!integer) return fail(*node, key, "must be an integer");
  const int64_t v = integer->get();
  if (v < min || v > max) {
    return fail(*node, key,
                "must be between " + std::to_string(min) + " and " + std::to_string(max));
  }
  *out = v;
  return true;
}

bool Section::boolean(const char* key, bool* out) {
  const toml::node* node = this->node(key);
  if (!node) return ok_;
  if (!node->is_boolean()) return fail(*node, key, "must be true or false");
  *out = *node->value<bool>();
  return true;
}

bool Section::text_list(const char* key, bool numbers, std::vector<std::string>* out) {
  const toml::node* node = this->node(key);
  if (!node) return ok_;
  const toml::array* array = node->as_array();
  const char* want = numbers ? "must be an array of integers" : "must be an array of strings";
  if (!array) return fail(*node, key, want);
  // Cleared once the value is known to be an array, so a list in the profile replaces the default
  // entries instead of adding to them.
  out->clear();
  for (const toml::node& item : *array) {
    if (numbers ? !item.is_integer() : !item.is_string()) return fail(item, key, want);
    out->push_back(text_of(item));
  }
  return true;
}

bool Section::text_map(std::map<std::string, std::string>* out) {
  for (const auto& [key, node] : table_) {
    std::string k(key.str());
    if (!is_scalar_text(node)) {
      return fail(node, k.c_str(), "must be a string, number or boolean");
    }
    (*out)[k] = text_of(node);
    // Free keys are marked as well, so that a later finish() does not refuse them.
    taken_.insert(k);
  }
  return true;
}

// After a failure this answers null even for a present key, so the readers built on it return
// false without touching their output.
const toml::node* Section::node(const char* key) {
  const toml::node* n = take(key);
  return ok_ ? n : nullptr;
}

bool Section::finish() {
  if (!ok_) return false;
  for (const auto& [key, node] : table_) {
    std::string k(key.str());
    if (!taken_.count(k)) return fail(node, k.c_str(), "is not a known key");
  }
  return true;
}

bool Section::fail(const toml::node& node, const char* key, const std::string& why) {
  if (ok_) refuse_key(node, name_.empty() ? key : name_ + "." + key, why, file_, error_);
  ok_ = false;
  return false;
}

const toml::node* Section::take(const char* key) {
  taken_.insert(key);
  return table_.get(key);
}

}  // namespace vphone
