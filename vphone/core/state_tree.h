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

// What a state key holds and who may change it. The device model that
// declares a key says its type; the viewer's state API refuses a value
// that does not fit, or any value for an output, with check()'s message,
// and shows outputs by their type (a flag as on/off, a number as a number).
struct KeyType {
  enum class Kind { kText, kFlag, kInteger, kChoice, kNumbers };
  Kind kind = Kind::kText;
  long long min = 0, max = 0;        // kInteger: the range
  std::vector<std::string> choices;  // kChoice: the words it takes
  int count = 0;                     // kNumbers: comma-separated numbers (0: any count)
  bool settable = true;              // false: an output, changed by the phone only

  static KeyType text() { return {}; }
  static KeyType flag() { return with(Kind::kFlag); }
  static KeyType integer(long long lo, long long hi) {
    KeyType t = with(Kind::kInteger);
    t.min = lo;
    t.max = hi;
    return t;
  }
  static KeyType choice(std::vector<std::string> words) {
    KeyType t = with(Kind::kChoice);
    t.choices = std::move(words);
    return t;
  }
  static KeyType numbers(int n) {
    KeyType t = with(Kind::kNumbers);
    t.count = n;
    return t;
  }
  // The same type as an output of the phone.
  KeyType output() const {
    KeyType t = *this;
    t.settable = false;
    return t;
  }

  // "" when value fits, else why not ("an integer from 0 to 255").
  std::string check(const std::string& value) const;
  // The kind as the viewer names it: "text", "flag", "integer", "choice", "numbers".
  const char* kind_name() const;
  // What the key takes, for messages and the viewer ("0 or 1", "one of a, b").
  std::string describe() const;

 private:
  static KeyType with(Kind k) {
    KeyType t;
    t.kind = k;
    return t;
  }
};

class StateTree {
 public:
  using Watcher = std::function<void(const std::string& key, const std::string& value)>;

  // Declares `key` with its initial value and its type (any text, settable,
  // when none is given). Declaring it again resets it.
  void declare(const std::string& key, const std::string& value, KeyType type = KeyType::text());
  // A device model's key that the profile's [state] may have seeded: the
  // seeded value is kept and the type given, else declare(key, value, type).
  void declare_default(const std::string& key, const std::string& value, KeyType type);
  // The key's declared type (text for an undeclared key).
  KeyType type(const std::string& key) const;
  bool has(const std::string& key) const;
  // The current value, or "" for an undeclared key.
  std::string get(const std::string& key) const;
  // Changes a declared key and tells its watchers. An undeclared key is
  // refused with a message naming it.
  bool set(const std::string& key, const std::string& value, std::string* error);
  // set() for the world outside the phone (the viewer): refuses an output
  // and a value that does not fit the key's type, naming the key, the value
  // and what it takes.
  bool set_input(const std::string& key, const std::string& value, std::string* error);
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
  // The same with each key's type.
  struct Item {
    std::string key, value;
    KeyType type;
  };
  std::vector<Item> items() const;

 private:
  struct Entry {
    std::string value;
    std::vector<std::string> history;
    KeyType type;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  std::map<int, std::pair<std::string, Watcher>> watchers_;
  int next_watch_id_ = 1;
};

}  // namespace vphone
