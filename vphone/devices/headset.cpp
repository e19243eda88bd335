// The headset jack (see headset.h).
#include "headset.h"

#include <linux/input.h>

#include "evdev.h"
#include "input_codes.h"
#include "profile_section.h"
#include "state_tree.h"
#include "sysfs.h"

namespace vphone {

namespace {

// Turns the headset.* state keys into what a phone's software sees: a switch node in sysfs and
// events on input devices. The profile section is parsed first; start then resolves the button
// key, declares the keys, adds the node, reports the jack once and finally watches for changes.
// Node reads compute their text from the current state, while changes are pushed as events by the
// watch.
constexpr const char* kNode = "/class/switch/h2w/state";

// Leaves a key that already exists alone, so a value set earlier survives.
void declare_default(StateTree& state, const char* key, const char* value) {
  if (!state.has(key)) state.declare(key, value);
}

bool is_on(const StateTree& state, const char* key) { return state.get(key) == "1"; }

}  // namespace

bool parse_headset_section(const Profile& profile, HeadsetProfile* out, std::string* error) {
  ProfileSection s(profile.table, "headset", profile.path, error);
  s.boolean("node", &out->node);
  s.string("jack_device", &out->jack_device);
  s.string("button_device", &out->button_device);
  s.string("button_key", &out->button_key);
  // No fault is an empty string in the struct but "none" in the profile, so it is translated
  // before and after the choice check.
  std::string fault = out->node_fault.empty() ? "none" : out->node_fault;
  s.choice("node_fault", &fault, {"none", "garbage"});
  out->node_fault = fault == "none" ? "" : fault;
  return s.finish();
}

bool Headset::attach(PhoneContext& phone, std::string* error) {
  HeadsetProfile profile;
  if (!parse_headset_section(phone.profile, &profile, error)) return false;
  return start(profile, phone.state, phone.sysfs, error);
}

bool Headset::start(const HeadsetProfile& profile, StateTree& state, SysFs& sysfs, std::string* error) {
  profile_ = profile;
  state_ = &state;
  button_code_ = input_code(InputCodeKind::kKey, profile.button_key);
  // A negative code means an unknown name, and failing here leaves no keys or node behind.
  if (button_code_ < 0) {
    *error = "headset: button_key \"" + profile.button_key + "\" is not a key name";
    return false;
  }
  declare_default(state, "headset.plugged", "1");
  declare_default(state, "headset.mic", "1");
  declare_default(state, "headset.button", "0");
  if (profile.node && !sysfs.add_attribute(kNode, 0444, [this] { return node_text(); }, nullptr)) {
    *error = "headset: cannot declare /sys" + std::string(kNode);
    return false;
  }
  // The switches as they stand when the phone starts; no one reads yet.
  report_jack();
  // The callback holds this object, so detach must run before the object goes away.
  watch_id_ = state.watch("headset", [this](const std::string& key, const std::string&) {
    if (key == "headset.button") report_button();
    else if (key == "headset.plugged" || key == "headset.mic") report_jack();
  });
  return true;
}

// Zero stands for no watch, which makes a repeated detach harmless.
void Headset::detach() {
  if (state_ && watch_id_) state_->unwatch(watch_id_);
  watch_id_ = 0;
}

// The fault wins over the switches, and unplugged wins over the microphone: plugged 0 with mic 1
// still reads "0".
std::string Headset::node_text() const {
  if (profile_.node_fault == "garbage") return "-98765432109876543210\n";
  if (!is_on(*state_, "headset.plugged")) return "0\n";
  return is_on(*state_, "headset.mic") ? "1\n" : "2\n";
}

// State is read under the lock, so when two changes race the last frame sent carries the newest
// values. Both switches go in one frame; pulling the plug clears the microphone switch even while
// headset.mic stays 1.
void Headset::report_jack() {
  std::lock_guard<std::mutex> lock(mutex_);
  EventDevice* jack = inputs_ ? inputs_->find(profile_.jack_device) : nullptr;
  if (!jack) return;
  bool plugged = is_on(*state_, "headset.plugged");
  bool mic = plugged && is_on(*state_, "headset.mic");
  jack->emit({{EV_SW, SW_HEADPHONE_INSERT, plugged ? 1 : 0}, {EV_SW, SW_MICROPHONE_INSERT, mic ? 1 : 0}});
}

void Headset::report_button() {
  std::lock_guard<std::mutex> lock(mutex_);
  EventDevice* button = inputs_ ? inputs_->find(profile_.button_device) : nullptr;
  if (!button) return;
  // The cast cannot turn an error code into a key, as start refuses negative codes.
  button->emit({{EV_KEY, static_cast<uint16_t>(button_code_), is_on(*state_, "headset.button") ? 1 : 0}});
}

}  // namespace vphone
