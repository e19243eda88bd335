/*
 * Keeps named text values behind one mutex, together with their types, their past values and the
 * callbacks that want to hear of changes. A change from outside enters through set_input(), which
 * checks the type and then hands over to set(); calling set() directly skips that check. set()
 * stores the value, extends the history and collects the matching watchers under the lock, then
 * calls them after releasing it. A key has to be declared before it can be set, and declaring it
 * does not call watchers.
 */
#include "state_tree.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace vphone {

namespace {

bool parse_integer(const std::string& text, long long* out) {
  // strtoll would read empty text as 0, so it is refused first. Twenty characters are enough for
  // the longest value, -9223372036854775808.
  if (text.empty() || text.size() > 20) return false;
  char* end = nullptr;
  // strtoll reports overflow through errno and leaves an old error in place on success, so it has
  // to start from 0.
  errno = 0;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || text[0] == ' ' || text[0] == '+') return false;
  *out = v;
  return true;
}

bool parse_number(const std::string& text) {
  if (text.empty() || text.front() == ' ' || text.back() == ' ') return false;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(text.c_str(), &end);
  // strtod also accepts "nan" and "inf", which isfinite() refuses; "1e999" is refused through
  // errno.
  return errno == 0 && *end == '\0' && std::isfinite(v);
}

bool under(const std::string& key, const std::string& prefix) {
  if (prefix.empty()) return true;
  // A key shorter than the prefix compares unequal here, so the index below stays within the
  // string.
  if (key.compare(0, prefix.size(), prefix) != 0) return false;
  // With the prefix "sim.1", the keys "sim.1" and "sim.1.state" match, while "sim.10" has a 0
  // where the dot must be.
  return key.size() == prefix.size() || key[prefix.size()] == '.';
}

}  // namespace

std::string KeyType::check(const std::string& value) const {
  switch (kind) {
    case Kind::kText:
      return "";
    case Kind::kFlag:
      return value == "0" || value == "1" ? "" : describe();
    case Kind::kInteger: {
      long long v = 0;
      return parse_integer(value, &v) && v >= min && v <= max ? "" : describe();
    }
    case Kind::kChoice:
      for (const std::string& c : choices) {
        if (value == c) return "";
      }
      return describe();
    case Kind::kNumbers: {
      int n = 0;
      size_t start = 0;
      while (true) {
        size_t comma = value.find(',', start);
        // "1,2," yields the parts "1", "2" and an empty one, which is refused. An empty value is
        // refused the same way, even when any count is allowed.
        std::string part = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!parse_number(part)) return describe();
        ++n;
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      return count == 0 || n == count ? "" : describe();
    }
  }
  return describe();
}

const char* KeyType::kind_name() const {
  switch (kind) {
    case Kind::kText:
      return "text";
    case Kind::kFlag:
      return "flag";
    case Kind::kInteger:
      return "integer";
    case Kind::kChoice:
      return "choice";
    case Kind::kNumbers:
      return "numbers";
  }
  return "text";
}

std::string KeyType::describe() const {
  switch (kind) {
    case Kind::kText:
      return "any text";
    case Kind::kFlag:
      return "0 or 1";
    case Kind::kInteger:
      return "an integer from " + std::to_string(min) + " to " + std::to_string(max);
    case Kind::kChoice: {
      std::string words;
      for (const std::string& c : choices) words += (words.empty() ? "" : ", ") + c;
      return "one of " + words;
    }
    case Kind::kNumbers:
      return count == 0 ? "numbers separated by commas"
                        : std::to_string(count) + (count == 1 ? " number" : " numbers separated by commas");
  }
  return "any text";
}

void StateTree::declare(const std::string& key, const std::string& value, KeyType type) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_[key] = Entry{value, {value}, std::move(type)};
}

void StateTree::declare_default(const std::string& key, const std::string& value, KeyType type) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    entries_[key] = Entry{value, {value}, std::move(type)};
  } else {
    it->second.type = std::move(type);
  }
}

KeyType StateTree::type(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(key);
  return it == entries_.end() ? KeyType::text() : it->second.type;
}

bool StateTree::set_input(const std::string& key, const std::string& value, std::string* error) {
  // The type is copied so that the lock can be dropped before set() takes it again: std::mutex is
  // not recursive, and holding it would deadlock.
  KeyType t;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) {
      if (error) *error = "unknown state key \"" + key + "\"";
      return false;
    }
    t = it->second.type;
  }
  if (!t.settable) {
    if (error) *error = "state key \"" + key + "\" is an output of the phone: it cannot be set";
    return false;
  }
  std::string why = t.check(value);
  if (!why.empty()) {
    if (error) *error = "state key \"" + key + "\" takes " + why + ", not \"" + value + "\"";
    return false;
  }
  return set(key, value, error);
}

bool StateTree::has(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.count(key) != 0;
}

// An undeclared key and one that holds empty text look the same here; has() tells them apart.
std::string StateTree::get(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(key);
  return it == entries_.end() ? std::string() : it->second.value;
}

bool StateTree::set(const std::string& key, const std::string& value, std::string* error) {
  std::vector<Watcher> to_call;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) {
      if (error) *error = "unknown state key \"" + key + "\"";
      return false;
    }
    // Setting the value a key already holds still counts as a change: it goes into the history and
    // the watchers are called.
    it->second.value = value;
    std::vector<std::string>& history = it->second.history;
    // The cut comes at 5121 entries (4096 + 1024 + 1) and drops the oldest 1025.
    history.push_back(value);
    // Dropped a quarter at a time, so that a change costs no more than a copy.
    if (history.size() > kMaxHistory + kMaxHistory / 4)
      history.erase(history.begin(), history.end() - static_cast<long>(kMaxHistory));
    // Matching watchers are copied, in the order of their ids, because a callback may itself call
    // watch() or unwatch() and change the map.
    for (const auto& [id, watcher] : watchers_) {
      if (under(key, watcher.first)) to_call.push_back(watcher.second);
    }
  }
  for (const Watcher& fn : to_call) fn(key, value);
  return true;
}

int StateTree::watch(const std::string& prefix, Watcher fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  int id = next_watch_id_++;
  watchers_[id] = {prefix, std::move(fn)};
  return id;
}

// A set() on another thread may have copied the watcher already and can still call it after this
// returns, so whatever the callback captured has to stay valid for that call.
void StateTree::unwatch(int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  watchers_.erase(id);
}

std::vector<std::string> StateTree::history(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(key);
  return it == entries_.end() ? std::vector<std::string>{} : it->second.history;
}

std::vector<StateTree::Item> StateTree::items() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Item> all;
  all.reserve(entries_.size());
  // One lock covers the whole walk, so the list shows the tree at a single moment.
  for (const auto& [key, entry] : entries_) all.push_back(Item{key, entry.value, entry.type});
  return all;
}

std::vector<std::pair<std::string, std::string>> StateTree::snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::pair<std::string, std::string>> all;
  all.reserve(entries_.size());
  for (const auto& [key, entry] : entries_) all.emplace_back(key, entry.value);
  return all;
}

}  // namespace vphone
