#include "state_tree.h"

namespace vphone {

namespace {

bool under(const std::string& key, const std::string& prefix) {
  if (prefix.empty()) return true;
  if (key.compare(0, prefix.size(), prefix) != 0) return false;
  return key.size() == prefix.size() || key[prefix.size()] == '.';
}

}  // namespace

void StateTree::declare(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_[key] = Entry{value, {value}};
}

bool StateTree::has(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.count(key) != 0;
}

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
    it->second.value = value;
    std::vector<std::string>& history = it->second.history;
    history.push_back(value);
    // Dropped a quarter at a time, so that a change costs no more than a copy.
    if (history.size() > kMaxHistory + kMaxHistory / 4)
      history.erase(history.begin(), history.end() - static_cast<long>(kMaxHistory));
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

void StateTree::unwatch(int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  watchers_.erase(id);
}

std::vector<std::string> StateTree::history(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(key);
  return it == entries_.end() ? std::vector<std::string>{} : it->second.history;
}

std::vector<std::pair<std::string, std::string>> StateTree::snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::pair<std::string, std::string>> all;
  all.reserve(entries_.size());
  for (const auto& [key, entry] : entries_) all.emplace_back(key, entry.value);
  return all;
}

}  // namespace vphone
