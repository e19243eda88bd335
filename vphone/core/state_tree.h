// The state tree: every hardware value of the virtual phone that the world
// outside the phone can change (a charger plugged, a SIM inserted, the
// phone moved), under dotted names such as "charger.usb" or "sim.1.state".
// Seeded from the profile, changed by scenarios and the viewer, read and
// watched by the device models and services. Every key is documented in
// vphone/README.md.
//
// Thread-safe. Watchers run on the thread that made the change, after the
// tree's lock is released, so a watcher may read or set keys itself.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vphone {

class StateTree {
 public:
  using Watcher = std::function<void(const std::string& key, const std::string& value)>;

  // Declares `key` with its initial value. Declaring it again resets it.
  void declare(const std::string& key, const std::string& value);
  bool has(const std::string& key) const;
  // The current value, or "" for an undeclared key.
  std::string get(const std::string& key) const;
  // Changes a declared key and tells its watchers. An undeclared key is
  // refused with a message naming it.
  bool set(const std::string& key, const std::string& value, std::string* error);
  // Calls `fn` after each change of a key that equals `prefix` or starts
  // with `prefix` followed by a dot ("" watches everything). Returns an id
  // for unwatch().
  int watch(const std::string& prefix, Watcher fn);
  void unwatch(int id);
  // The values the key has had, oldest first, the initial one included:
  // the newest kMaxHistory to kMaxHistory * 5 / 4 of them once a key has
  // changed more often (a program blinking an LED for hours).
  static constexpr size_t kMaxHistory = 4096;
  std::vector<std::string> history(const std::string& key) const;
  // All keys and their values, in key order.
  std::vector<std::pair<std::string, std::string>> snapshot() const;

 private:
  struct Entry {
    std::string value;
    std::vector<std::string> history;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  std::map<int, std::pair<std::string, Watcher>> watchers_;
  int next_watch_id_ = 1;
};

}  // namespace vphone
