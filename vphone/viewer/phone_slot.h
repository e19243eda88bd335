// The phone the viewer shows, which a power cycle replaces: the old phone
// is stopped and a new one, from the same profile and an emptied state
// directory, is started in its place (a new phone off the line).
//
// Requests use the phone through with_phone(), which holds it for the
// call; a power cycle waits for those calls to end and holds new ones off
// until the new phone runs. For every phone, on_created runs before it
// starts (to follow its log from the first line), on_started once it runs
// (to attach the viewer's feeds), and on_stopping before it is stopped.
#pragma once

#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>

#include "phone.h"
#include "profile.h"

namespace vphone {

class PhoneSlot {
 public:
  PhoneSlot(Profile profile, PhoneOptions options);
  ~PhoneSlot();

  std::function<void(Phone&)> on_created;
  std::function<void(Phone&)> on_started;
  std::function<void(Phone&)> on_stopping;

  bool start(std::string* error);
  // Stops the phone for good.
  void stop();
  // Stops the phone and starts a fresh one (empty state directory).
  bool power_cycle(std::string* error);

  // Calls `fn` with the running phone; false (fn not called) when none runs.
  bool with_phone(const std::function<void(Phone&)>& fn);

 private:
  Profile profile_;
  PhoneOptions options_;
  std::shared_mutex mutex_;
  // Makes and starts a phone; with mutex_ held.
  bool launch(const PhoneOptions& options, std::string* error);

  std::unique_ptr<Phone> phone_;
};

}  // namespace vphone
