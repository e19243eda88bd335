// Strict reading of one device model's profile section ([headset], [fm],
// ...) from the merged profile document: each known key is taken with its
// type and range checked, and finish() refuses every key nobody took, with
// the file, the line and the key named, as the profile loader does for its
// own sections.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <toml++/toml.h>

namespace vphone {

class ProfileSection {
 public:
  // `root` is the profile's whole document; a missing section reads as
  // empty, so every key keeps its default.
  ProfileSection(const toml::table& root, std::string name, std::string file, std::string* error)
      : name_(std::move(name)), file_(std::move(file)), error_(error) {
    if (const toml::node* node = root.get(name_)) {
      table_ = node->as_table();
      if (!table_) fail(*node, "", "must be a table ([" + name_ + "])");
    }
  }

  bool ok() const { return ok_; }

  bool boolean(const char* key, bool* out) {
    const toml::node* node = take(key);
    if (!node) return ok_;
    if (!node->is_boolean()) return fail(*node, key, "must be true or false");
    *out = *node->value<bool>();
    return true;
  }

  bool integer(const char* key, int* out, int min, int max) {
    const toml::node* node = take(key);
    if (!node) return ok_;
    if (!node->is_integer()) return fail(*node, key, "must be an integer");
    int64_t v = *node->value<int64_t>();
    if (v < min || v > max) {
      return fail(*node, key, "must be between " + std::to_string(min) + " and " + std::to_string(max));
    }
    *out = static_cast<int>(v);
    return true;
  }

  bool string(const char* key, std::string* out) {
    const toml::node* node = take(key);
    if (!node) return ok_;
    if (!node->is_string()) return fail(*node, key, "must be a string");
    *out = *node->value<std::string>();
    return true;
  }

  // One of `choices`.
  bool choice(const char* key, std::string* out, const std::vector<std::string>& choices) {
    std::string value = *out;
    if (!string(key, &value)) return false;
    for (const std::string& c : choices) {
      if (c == value) {
        *out = value;
        return true;
      }
    }
    std::string list;
    for (const std::string& c : choices) list += (list.empty() ? "\"" : ", \"") + c + "\"";
    return fail(*table_->get(key), key, "must be one of " + list);
  }

  bool strings(const char* key, std::vector<std::string>* out) {
    const toml::node* node = take(key);
    if (!node) return ok_;
    const toml::array* list = node->as_array();
    if (!list) return fail(*node, key, "must be an array of strings");
    std::vector<std::string> values;
    for (const toml::node& item : *list) {
      if (!item.is_string()) return fail(item, key, "must be an array of strings");
      values.push_back(*item.value<std::string>());
    }
    *out = std::move(values);
    return true;
  }

  // The raw value of `key` (null when absent), marked as known.
  const toml::node* node(const char* key) {
    const toml::node* n = take(key);
    return ok_ ? n : nullptr;
  }

  bool finish() {
    if (!ok_ || !table_) return ok_;
    for (const auto& [key, node] : *table_) {
      std::string k(key.str());
      if (!taken_.count(k)) return fail(node, k.c_str(), "is not a known key");
    }
    return true;
  }

  bool fail(const toml::node& node, const char* key, const std::string& why) {
    if (ok_ && error_) {
      const toml::source_region& src = node.source();
      std::string file = src.path ? std::string(*src.path) : file_;
      std::string full = *key ? name_ + "." + key : name_;
      *error_ = file + ":" + std::to_string(src.begin.line) + ": key \"" + full + "\" " + why;
    }
    ok_ = false;
    return false;
  }

 private:
  const toml::node* take(const char* key) {
    taken_.insert(key);
    return table_ ? table_->get(key) : nullptr;
  }

  const toml::table* table_ = nullptr;
  std::string name_;
  std::string file_;
  std::string* error_;
  std::set<std::string> taken_;
  bool ok_ = true;
};

}  // namespace vphone
