// The kernel's user-space wake locks: /sys/power/wake_lock and
// /sys/power/wake_unlock, which the platform's acquire_wake_lock and
// release_wake_lock write.
//
// Faithful: writing a name to wake_lock takes that lock (a second take of
// a held lock keeps one), writing it to wake_unlock drops it, a final
// newline is not part of the name, an unknown name given to wake_unlock is
// EINVAL, reading wake_lock lists the held locks separated by blanks.
// Simplified: no timeouts ("NAME NS"), no suspend; a lock held changes
// nothing but the state key.
//
// State keys: wakelock.held (the held locks in the order taken, blank
// separated; its history is every take and release).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "device.h"

namespace vphone {

class WakeLocks : public Device {
 public:
  bool attach(PhoneContext& phone, std::string* error) override;
  void on_boot() override;

  int take(const std::string& bytes);
  int drop(const std::string& bytes);

 private:
  void publish();
  StateTree* state_ = nullptr;
  std::mutex mutex_;
  std::vector<std::string> held_;
};

}  // namespace vphone
