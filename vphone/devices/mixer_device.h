// The sound card's mixer: its control node /dev/snd/controlC0 on the
// device bridge, and the controls the profile lists.
//
// Mimics the ALSA control interface only as far as the program's mixer
// calls need it: find a control by its exact name (its number and value
// count), set one of its values. The virtual phone's tinyalsa
// (platform/vphone/mixer.cpp) speaks the two requests of wire.h over it.
// Faithful: an unknown name is ENOENT, an index past the control's values
// EINVAL. Simplified: every control is one integer switch (0 or 1, larger
// values are taken as 1, as a boolean control clamps them); no ranges,
// enumerations, TLV or events.
//
// Variants ([mixer]): present = false (no card: mixer_open fails),
// controls without "micbias2 power" (the control is missing),
// fault = "set-error" (every set fails with EIO).
//
// State keys (outputs): mixer.NAME for each control, its spaces written
// as "_" (mixer.micbias2_power), 0 or 1.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge.h"
#include "device.h"
#include "mixer_profile.h"

namespace vphone {

class StateTree;

// The state key of a control.
std::string mixer_state_key(const std::string& control);

class MixerNode : public DeviceNode {
 public:
  MixerNode(const MixerProfile& profile, StateTree& state);
  int on_ioctl(BridgeConnection& connection, IoctlCall& call) override;

 private:
  MixerProfile profile_;
  StateTree* state_;
  std::mutex mutex_;
};

class Mixer : public Device {
 public:
  bool attach(PhoneContext& phone, std::string* error) override;
  void detach() override;

 private:
  BridgeServer* bridge_ = nullptr;
  std::string node_path_;
};

}  // namespace vphone
