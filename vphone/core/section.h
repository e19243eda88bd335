// The key walker every profile section is read with: it takes the keys a
// section knows, checks their types and ranges, and refuses every other
// key, naming the file, the line and the dotted key ("modem.faults.kind").
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "toml_checked.h"

namespace vphone {

// "FILE:LINE" of a node (the file it was read from, else `fallback_file`).
std::string where(const toml::node& node, const std::string& fallback_file);

// A scalar as text: strings as they are, numbers in decimal, booleans "1"/"0".
std::string text_of(const toml::node& node);

// Sets `*error` to "FILE:LINE: key "KEY" WHY" for `node`; returns false.
bool refuse_key(const toml::node& node, const std::string& key, const std::string& why,
                const std::string& file, std::string* error);

// Walks one table, taking known keys and refusing all others. Each reader
// leaves the value untouched when the key is absent (the default stays) and
// returns false (keeping the first message) on a wrong value.
class Section {
 public:
  Section(const toml::table& table, std::string name, std::string file, std::string* error)
      : table_(table), name_(std::move(name)), file_(std::move(file)), error_(error) {}

  bool ok() const { return ok_; }
  const std::string& file() const { return file_; }
  std::string* error() const { return error_; }

  bool string(const char* key, std::string* out);
  bool integer(const char* key, int* out, int min, int max);
  bool long_integer(const char* key, long long* out, long long min, long long max);
  bool boolean(const char* key, bool* out);
  // An array of strings (or, with `numbers`, integers kept as their text).
  bool text_list(const char* key, bool numbers, std::vector<std::string>* out);
  // A table of free keys whose values are texts (numbers and booleans are
  // taken as their text).
  bool text_map(std::map<std::string, std::string>* out);

  // The value of `key` (null when absent), marked as known; for values the
  // helpers above do not cover.
  const toml::node* node(const char* key);

  // Fails on every key that nobody took.
  bool finish();

  // Refuses `key` of this section at `node` with the reason `why`.
  bool fail(const toml::node& node, const char* key, const std::string& why);

 private:
  const toml::node* take(const char* key);

  const toml::table& table_;
  std::string name_;
  std::string file_;
  std::string* error_;
  std::set<std::string> taken_;
  bool ok_ = true;
};

// What a device model's profile reader looks like: it fills `out` (holding
// the defaults) from the section's node, or returns false with `*error` set.
template <class T>
using SectionReader = bool (*)(const toml::node& node, T* out, const std::string& file,
                               std::string* error);

}  // namespace vphone
