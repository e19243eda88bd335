// The viewer's replaceable phone: see phone_slot.h.
#include "phone_slot.h"

#include <mutex>

namespace vphone {

// Keeps at most one started phone behind a shared mutex. with_phone() holds the lock shared, so
// its callers can run side by side; start(), stop() and power_cycle() hold it exclusively, hooks
// included. Neither a hook nor an fn may therefore call back into the slot. phone_ is set only
// after a successful start.
PhoneSlot::PhoneSlot(Profile profile, PhoneOptions options)
    : profile_(std::move(profile)), options_(std::move(options)) {}

PhoneSlot::~PhoneSlot() { stop(); }

bool PhoneSlot::start(std::string* error) {
  std::unique_lock<std::shared_mutex> lock(mutex_);
  if (phone_) return true;
  return launch(options_, error);
}

bool PhoneSlot::launch(const PhoneOptions& options, std::string* error) {
  auto phone = std::make_unique<Phone>(profile_, options);
  if (on_created) on_created(*phone);
  if (!phone->start(error)) {
    // A phone that failed to start gets on_stopping too, pairing its on_created, and phone_ stays
    // null.
    if (on_stopping) on_stopping(*phone);
    return false;
  }
  phone_ = std::move(phone);
  if (on_started) on_started(*phone_);
  return true;
}

void PhoneSlot::stop() {
  std::unique_lock<std::shared_mutex> lock(mutex_);
  if (!phone_) return;
  if (on_stopping) on_stopping(*phone_);
  phone_->stop();
  phone_.reset();
}

bool PhoneSlot::power_cycle(std::string* error) {
  std::unique_lock<std::shared_mutex> lock(mutex_);
  if (phone_) {
    if (on_stopping) on_stopping(*phone_);
    phone_->stop();
    phone_.reset();
  }
  // A copy, so fresh applies to this launch and options_ stays as given.
  PhoneOptions options = options_;
  options.fresh = true;
  return launch(options, error);
}

bool PhoneSlot::with_phone(const std::function<void(Phone&)>& fn) {
  std::shared_lock<std::shared_mutex> lock(mutex_);
  if (!phone_) return false;
  fn(*phone_);
  return true;
}

}  // namespace vphone
