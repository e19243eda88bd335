// The headset jack (see headset.h).
#include "headset_device.h"

#include <linux/input.h>

#include "evdev.h"
#include "input_codes.h"
#include "state_tree.h"
#include "sysfs.h"

namespace vphone {

namespace {

// Models a headset jack from three flag keys, seen through a sysfs switch node and through input
// events. Attaching hands the already parsed profile section to start, which sets up the keys, the
// optional node, a first jack report and a watch. From then on a changed key leads to an event,
// and a node read works out its text afresh.
constexpr const char* kNode = "/class/switch/h2w/state";

// Typed as a flag because the readers below compare with "1" and take anything else as off.
void declare_default(StateTree& state, const char* key, const char* value) {
  state.declare_default(key, value, KeyType::flag());
}

bool is_on(const StateTree& state, const char* key) { return state.get(key) == "1"; }

}  // namespace

bool Headset::attach(PhoneContext& phone, std::string* error) {
  return start(phone.profile.section<HeadsetProfile>(), phone.state, phone.sysfs, error);
}

bool Headset::start(const HeadsetProfile& profile, StateTree& state, SysFs& sysfs, std::string* error) {
  profile_ = profile;
  state_ = &state;
  button_code_ = input_code(InputCodeKind::kKey, profile.button_key);
  // Checked first, so that a bad key name fails before anything is declared.
  if (button_code_ < 0) {
    *error = "headset: button_key \"" + profile.button_key + "\" is not a key name";
    return false;
  }
  declare_default(state, "headset.plugged", "1");
  declare_default(state, "headset.mic", "1");
  declare_default(state, "headset.button", "0");
  // The node has a reader and no writer, matching its mode 0444. The reader uses this object at
  // each read.
  if (profile.node && !sysfs.add_attribute(kNode, 0444, [this] { return node_text(); }, nullptr)) {
    *error = "headset: cannot declare /sys" + std::string(kNode);
    return false;
  }
  // The switches as they stand when the phone starts; no one reads yet.
  report_jack();
  watch_id_ = state.watch("headset", [this](const std::string& key, const std::string&) {
    if (key == "headset.button") report_button();
    else if (key == "headset.plugged" || key == "headset.mic") report_jack();
  });
  return true;
}

// Stops the callbacks into this object; the id is cleared so that a second call does nothing.
void Headset::detach() {
  if (state_ && watch_id_) state_->unwatch(watch_id_);
  watch_id_ = 0;
}

// Plugged 1 with mic 0 gives "2", headphones alone; mic counts only while plugged.
std::string Headset::node_text() const {
  if (profile_.node_fault == "garbage") return "-98765432109876543210\n";
  if (!is_on(*state_, "headset.plugged")) return "0\n";
  return is_on(*state_, "headset.mic") ? "1\n" : "2\n";
}

void Headset::report_jack() {
  std::lock_guard<std::mutex> lock(mutex_);
  EventDevice* jack = inputs_ ? inputs_->find(profile_.jack_device) : nullptr;
  // A profile may name no such input device, and then the change is dropped without an error.
  if (!jack) return;
  bool plugged = is_on(*state_, "headset.plugged");
  // The microphone switch follows the plug: with headset.mic at 1, unplugging sends 0 for both
  // switches in a single frame.
  bool mic = plugged && is_on(*state_, "headset.mic");
  jack->emit({{EV_SW, SW_HEADPHONE_INSERT, plugged ? 1 : 0}, {EV_SW, SW_MICROPHONE_INSERT, mic ? 1 : 0}});
}

// The plug state is not consulted, so a press is sent with no headset in. Reading the key under
// the lock keeps press and release in order.
void Headset::report_button() {
  std::lock_guard<std::mutex> lock(mutex_);
  EventDevice* button = inputs_ ? inputs_->find(profile_.button_device) : nullptr;
  if (!button) return;
  button->emit({{EV_KEY, static_cast<uint16_t>(button_code_), is_on(*state_, "headset.button") ? 1 : 0}});
}

}  // namespace vphone
