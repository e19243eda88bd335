// The FM receiver (see fm_radio.h).
#include "fm_radio.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "state_tree.h"

namespace vphone {

namespace {

// Models an FM receiver as a bridge device node whose behaviour is driven by the profile and the
// state tree. Attaching builds the node and publishes it; from then on each known ioctl copies in
// an 8-byte block, records it, and then acts on the power flag and the tuned frequency. One mutex
// guards the open count, power and frequency, which are mirrored into fm.* keys. The station list
// is parsed again for each seek or strength request, so a changed fm.stations takes effect at the
// next one.
constexpr int kBandLow = 875;
constexpr int kBandHigh = 1080;

// Little-endian: bytes fd 03 give 0x03fd, which is 1021, or 102.1 MHz.
uint16_t u16_at(const uint8_t* b, int offset) {
  return static_cast<uint16_t>(b[offset] | (b[offset + 1] << 8));
}

std::string hex_block(const uint8_t* b) {
  std::string text;
  for (int i = 0; i < 8; ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, i ? "-%02x" : "%02x", b[i]);
    text += byte;
  }
  return text;
}

}  // namespace

// The node is built even when the profile has no receiver, because its constructor declares the
// fm.* keys. In that case bridge_ stays null and detach has nothing to remove.
bool FmRadio::attach(PhoneContext& phone, std::string* error) {
  const FmProfile& profile = phone.profile.section<FmProfile>();
  node_ = std::make_shared<FmRadioNode>(profile, phone.state);
  if (!profile.present) return true;
  bridge_ = &phone.bridge;
  node_path_ = "/dev/fm";
  return phone.bridge.add_node(phone.root, node_path_, node_, error);
}

void FmRadio::detach() {
  if (bridge_) bridge_->remove_node(node_path_);
  bridge_ = nullptr;
}

FmRadioNode::FmRadioNode(const FmProfile& profile, StateTree& state) : profile_(profile), state_(&state) {
  // A station list already in the tree wins over the profile's.
  if (!state.has("fm.stations")) state.declare("fm.stations", profile.stations);
  state.declare("fm.power", "0", KeyType::flag().output());
  state.declare("fm.freq", "0", KeyType::integer(0, 100000).output());
  state.declare("fm.open", "0", KeyType::integer(0, 1000000).output());
  state.declare("fm.requests", "", KeyType::text().output());
}

// Writes only a changed value, so powering down a radio that is off leaves fm.power untouched. The
// callers hold mutex_.
void FmRadioNode::set(const char* key, const std::string& value) {
  if (state_->get(key) != value) state_->set(key, value, nullptr);
}

std::vector<std::pair<int, int32_t>> FmRadioNode::stations() const {
  std::vector<std::pair<int, int32_t>> list;
  parse_fm_stations(state_->get("fm.stations"), &list);  // a bad list is an empty sky
  return list;
}

void FmRadioNode::on_open(BridgeConnection&) {
  std::lock_guard<std::mutex> lock(mutex_);
  set("fm.open", std::to_string(++opens_));
}

void FmRadioNode::on_close(BridgeConnection&) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (opens_ > 0) --opens_;
  set("fm.open", std::to_string(opens_));
  if (opens_ == 0 && powered_) {  // the driver's release powers the chip down
    powered_ = false;
    set("fm.power", "0");
  }
}

int FmRadioNode::on_ioctl(BridgeConnection& connection, IoctlCall& call) {
  const char* name = nullptr;
  // Unknown requests leave here, before the argument is treated as a block address.
  switch (call.request()) {
    case kPowerUp: name = "power-up"; break;
    case kPowerDown: name = "power-down"; break;
    case kTune: name = "tune"; break;
    case kSeek: name = "seek"; break;
    case kRssi: name = "rssi"; break;
    default: return DeviceNode::on_ioctl(connection, call);
  }
  uint8_t block[8];
  if (!call.read_memory(call.arg(), block, sizeof block)) return -EFAULT;
  std::lock_guard<std::mutex> lock(mutex_);
  set("fm.requests", std::string(name) + "/" + hex_block(block));
  const bool hostile = profile_.fault == "hostile";
  switch (call.request()) {
    case kPowerUp: {
      if (profile_.fault == "power-up") return -EIO;
      int freq = u16_at(block, 4);
      if (freq < kBandLow || freq > kBandHigh) return -EINVAL;
      powered_ = true;
      freq_ = freq;
      set("fm.power", "1");
      set("fm.freq", std::to_string(freq_));
      return 0;
    }
    case kPowerDown:
      powered_ = false;
      set("fm.power", "0");
      return 0;
    case kTune: {
      if (!powered_) return -EINVAL;
      int freq = u16_at(block, 4);
      if (freq < kBandLow || freq > kBandHigh) return -EINVAL;
      freq_ = freq;
      set("fm.freq", std::to_string(freq_));
      return 0;
    }
    case kSeek: {
      if (!powered_) return -EINVAL;
      // The search is strict and ignores list order: from 1000 with stations 1050, 980 and 1021 it
      // finds 1021, and from 1021 it finds 1050. Zero means nothing found.
      int from = u16_at(block, 6);
      int found = 0;
      for (const auto& [freq, raw] : stations()) {
        if (freq > from && (found == 0 || freq < found)) found = freq;
      }
      // Replaces even an empty result, so this fault never answers EAGAIN; freq_ keeps its last
      // real value.
      if (hostile) found = 0xFFFF;
      if (found == 0) return -EAGAIN;
      block[6] = static_cast<uint8_t>(found & 0xFF);
      block[7] = static_cast<uint8_t>(found >> 8);
      if (!call.write_memory(call.arg(), block, sizeof block)) return -EFAULT;
      if (!hostile) {
        freq_ = found;
        set("fm.freq", std::to_string(freq_));
      }
      return 0;
    }
    case kRssi: {
      if (!powered_) return -EINVAL;
      int32_t raw = 0;
      // With a frequency listed twice the last entry wins; an unlisted one reads 0.
      for (const auto& [freq, value] : stations()) {
        if (freq == freq_) raw = value;
      }
      if (hostile) raw = INT32_MIN;
      std::memcpy(block, &raw, sizeof raw);
      if (!call.write_memory(call.arg(), block, sizeof block)) return -EFAULT;
      return 0;
    }
  }
  return -ENOTTY;
}

}  // namespace vphone
