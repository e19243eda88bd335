// The kernel's user-space wake locks (see wake_locks.h).
#include "wake_locks.h"

#include <algorithm>
#include <cerrno>

#include "state_tree.h"
#include "sysfs.h"

namespace vphone {

namespace {

// The name written, without its final newline; empty when it is no name.
std::string lock_name(const std::string& bytes) {
  // Only one final newline is cut: "a\n" gives "a", while "a\n\n" still holds a newline and is
  // refused. The 128 bytes are counted after the cut.
  std::string name = bytes;
  if (!name.empty() && name.back() == '\n') name.pop_back();
  if (name.empty() || name.size() > 128 || name.find_first_of(" \t\n") != std::string::npos) {
    return {};
  }
  return name;
}

}  // namespace

bool WakeLocks::attach(PhoneContext& phone, std::string* error) {
  state_ = &phone.state;
  state_->declare("wakelock.held", "", KeyType::text().output());
  // Both attributes show this same list, with a blank before each name but the first: "a" and "b"
  // read as "a b", and no locks read as a bare newline.
  auto list = [this] {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string text;
    for (const std::string& n : held_) text += (text.empty() ? "" : " ") + n;
    return text + "\n";
  };
  if (!phone.sysfs.add_attribute("/power/wake_lock", 0644, list,
                                 [this](const std::string& b) { return take(b); }) ||
      !phone.sysfs.add_attribute("/power/wake_unlock", 0644, list,
                                 [this](const std::string& b) { return drop(b); })) {
    *error = "wake locks: cannot declare /sys/power";
    return false;
  }
  return true;
}

// Locks do not outlive a reboot; publishing brings the state key in line with the emptied list.
void WakeLocks::on_boot() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.clear();
  }
  publish();
}

int WakeLocks::take(const std::string& bytes) {
  std::string name = lock_name(bytes);
  if (name.empty()) return -EINVAL;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::find(held_.begin(), held_.end(), name) == held_.end()) held_.push_back(name);
  }
  publish();
  // The full count, newline included; a smaller one would look to the writer like a short write.
  return static_cast<int>(bytes.size());
}

int WakeLocks::drop(const std::string& bytes) {
  std::string name = lock_name(bytes);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find(held_.begin(), held_.end(), name);
    // Covers a bad name, a name not held and a second drop, and leaves the list as it was.
    if (name.empty() || it == held_.end()) return -EINVAL;
    held_.erase(it);
  }
  publish();
  return static_cast<int>(bytes.size());
}

// Takes mutex_ itself, so take, drop and on_boot close their locked scope before calling it. The
// state is set after the lock is released.
void WakeLocks::publish() {
  std::string text;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& n : held_) text += (text.empty() ? "" : " ") + n;
  }
  state_->set("wakelock.held", text, nullptr);
}

}  // namespace vphone
