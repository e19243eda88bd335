// The mixer's control node (see mixer.h).
#include "mixer_device.h"

#include <cerrno>
#include <cstring>

#include "state_tree.h"
#include "wire.h"

namespace vphone {

// Turns spaces and dots into "_", so the only dot in the key is the one after "mixer": "micbias2
// power" becomes "mixer.micbias2_power".
std::string mixer_state_key(const std::string& control) {
  std::string key = "mixer.";
  for (char c : control) key += (c == ' ' || c == '.') ? '_' : c;
  return key;
}

// Keeps its own copy of the profile but only a pointer to the state tree, which must outlive the
// node.
MixerNode::MixerNode(const MixerProfile& profile, StateTree& state) : profile_(profile), state_(&state) {
  // Each control as the program last set it (the phone's, shown).
  for (const std::string& c : profile_.controls) state.declare(mixer_state_key(c), "0", KeyType::flag().output());
}

// Find answers with the control's position in the profile's list, and set takes that position back
// as its id. The mutex keeps the compare and the write of a set together.
int MixerNode::on_ioctl(BridgeConnection& connection, IoctlCall& call) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (call.request() == vphone_wire::kMixerFind) {
    vphone_wire::MixerFind find;
    if (!call.read_memory(call.arg(), &find, sizeof find)) return -EFAULT;
    // The name comes from the caller's memory and may lack an end, which the comparison below
    // needs.
    find.name[sizeof find.name - 1] = '\0';
    for (size_t i = 0; i < profile_.controls.size(); ++i) {
      if (profile_.controls[i] == find.name) {
        find.id = static_cast<int32_t>(i);
        find.count = 1;
        return call.write_memory(call.arg(), &find, sizeof find) ? 0 : -EFAULT;
      }
    }
    return -ENOENT;
  }
  if (call.request() == vphone_wire::kMixerSet) {
    vphone_wire::MixerSet set;
    if (!call.read_memory(call.arg(), &set, sizeof set)) return -EFAULT;
    // The sign is checked before the cast, which would turn -1 into a huge index.
    if (set.id < 0 || static_cast<size_t>(set.id) >= profile_.controls.size()) return -ENOENT;
    if (set.index != 0) return -EINVAL;
    if (profile_.fault == "set-error") return -EIO;
    const std::string key = mixer_state_key(profile_.controls[static_cast<size_t>(set.id)]);
    const std::string value = set.value != 0 ? "1" : "0";
    if (state_->get(key) != value) state_->set(key, value, nullptr);
    return 0;
  }
  return DeviceNode::on_ioctl(connection, call);
}

bool Mixer::attach(PhoneContext& phone, std::string* error) {
  const MixerProfile& profile = phone.profile.section<MixerProfile>();
  // No card is not an error; bridge_ stays null, so detach() has nothing to remove.
  if (!profile.present) return true;
  bridge_ = &phone.bridge;
  node_path_ = "/dev/snd/controlC0";
  return phone.bridge.add_node(phone.root, node_path_, std::make_shared<MixerNode>(profile, phone.state), error);
}

void Mixer::detach() {
  if (bridge_) bridge_->remove_node(node_path_);
  bridge_ = nullptr;
}

}  // namespace vphone
