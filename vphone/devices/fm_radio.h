// The FM receiver's character device /dev/fm, on the device bridge.
//
// Mimics the FM driver's ioctl interface as the test program uses it:
// every request passes the address of one 8-byte parameter block, which is
// copied in and (for seek and signal strength) out as the driver does.
// Requests: 0xC004F500 power up (bytes 4-5: the frequency, in 100 kHz),
// 0xC004F501 power down, 0xC004F502 tune (bytes 4-5), 0xC004F503 seek
// (from bytes 6-7 upwards; the station found in bytes 6-7), 0xC004F507
// signal strength (bytes 0-3, s32, the tuned station's raw value).
// Faithful: a request other than power up on a radio that is off fails
// with EINVAL, a seek with no station above the start fails with EAGAIN
// (the driver's seek time-out), a frequency outside 87.5-108.0 MHz is
// EINVAL, a bad block address EFAULT, an unknown request ENOTTY; the
// radio powers down when its last opener closes. Simplified: the fixed
// bytes 1-5 of the blocks are recorded, not interpreted; seek is instant;
// no RDS, no audio path.
//
// The stations in the air are the state key fm.stations
// ("FREQ:RAW,FREQ:RAW", e.g. "1021:950"); the raw value is what the
// strength request returns for that frequency, 0 anywhere else.
// Variants ([fm]): present = false (no node), fault = "power-up" (power up
// fails with EIO), "hostile" (seek answers a frequency outside the band
// and strength an absurd value).
//
// State keys (outputs): fm.power (0/1), fm.freq (tuned, 100 kHz units),
// fm.open (openers now), fm.requests (every request as
// "NAME/BLOCK", the block in hex bytes joined by "-", in its history); fm.stations (input).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge.h"
#include "device.h"
#include "fm_profile.h"

namespace vphone {

class StateTree;

// The node's model; shared with the bridge, which may still call it
// while the phone's devices are taken down.
class FmRadioNode : public DeviceNode {
 public:
  FmRadioNode(const FmProfile& profile, StateTree& state);

  int on_ioctl(BridgeConnection& connection, IoctlCall& call) override;
  void on_open(BridgeConnection& connection) override;
  void on_close(BridgeConnection& connection) override;

  static constexpr unsigned long kPowerUp = 0xC004F500;
  static constexpr unsigned long kPowerDown = 0xC004F501;
  static constexpr unsigned long kTune = 0xC004F502;
  static constexpr unsigned long kSeek = 0xC004F503;
  static constexpr unsigned long kRssi = 0xC004F507;

 private:
  void set(const char* key, const std::string& value);
  std::vector<std::pair<int, int32_t>> stations() const;

  FmProfile profile_;
  StateTree* state_;
  std::mutex mutex_;
  int opens_ = 0;
  bool powered_ = false;
  int freq_ = 0;
};

class FmRadio : public Device {
 public:
  bool attach(PhoneContext& phone, std::string* error) override;
  void detach() override;

 private:
  std::shared_ptr<FmRadioNode> node_;
  BridgeServer* bridge_ = nullptr;
  std::string node_path_;
};

}  // namespace vphone
