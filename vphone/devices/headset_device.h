// The wired headset jack: the switch class node /sys/class/switch/h2w/state
// and the input devices that report the jack and the headset's button.
//
// Mimics the jack driver of a phone as the test program sees it. With
// [headset] node = true the switch node reads "0\n" (no headset), "1\n"
// (a headset with a microphone) or "2\n" (headphones without one), fresh
// at every read as sysfs does; without it the node does not exist. The
// jack device (`jack_device`, an [[input]] entry with the headphone and
// microphone switches) reports SW_HEADPHONE_INSERT and SW_MICROPHONE_INSERT
// in one frame at each plug change, and the button device (`button_device`)
// the button as `button_key` presses and releases. Faithful: the input
// core's filter drops a switch already in its state, so plugging in
// headphones while the microphone switch is off reports the headphone
// switch alone. Simplified: no debouncing, no impedance detection, no
// line-out; the button reports whether or not a headset is in.
//
// Variants: node = false (the event way), a profile without the button or
// jack device (missing), node_fault = "garbage" (the node reads a number
// far longer than the 8 bytes a reader takes).
//
// State keys (inputs): headset.plugged (0/1), headset.mic (0/1, whether
// the plugged headset has a microphone), headset.button (0/1).
#pragma once

#include <mutex>
#include <string>

#include "device.h"
#include "headset_profile.h"

namespace vphone {

class InputDevices;
class StateTree;
class SysFs;

class Headset : public Device {
 public:
  // `inputs` is the phone's input devices model, attached before this one.
  explicit Headset(InputDevices* inputs) : inputs_(inputs) {}
  bool attach(PhoneContext& phone, std::string* error) override;
  bool start(const HeadsetProfile& profile, StateTree& state, SysFs& sysfs, std::string* error);
  void detach() override;
  // The node's text as a read shows it.
  std::string node_text() const;

 private:
  void report_jack();
  void report_button();

  InputDevices* inputs_;
  HeadsetProfile profile_;
  StateTree* state_ = nullptr;
  int button_code_ = 0;
  std::mutex mutex_;
  int watch_id_ = 0;
};

}  // namespace vphone
