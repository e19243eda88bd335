// The phone's USB OTG port as its USB drivers show it in sysfs, in one of
// three kinds of hardware, and the USB stick on an OTG cable
// (/sys/block/sda).
//
// Mimics the drivers' attributes as the OTG test reads them. Faithful:
// each kind has only its own nodes (type-A: the OTG controller's
// is_support_otg, the port's otg_status "low"/"high" and mode "Mode =
// 0x1"/"Mode = 0x0" under /sys/devices/20200000.usb; Type-C: the
// dual-role class's bbat_typec_ctrl and data_role "none"/"device"/"host";
// USB 3.0: host_enable and otg_status of the controller and the gadget's
// state "CONFIGURED"/"DISCONNECTED"); every read is afresh; the stick's
// block device appears only while the phone is host of an OTG cable with a
// stick on it, and goes when either is pulled. Simplified: no role
// switching by writes, no USB enumeration, no partitions on the stick, the
// type-A port shows a cable to a computer as "low" with "Mode = 0x0".
//
// State keys: otg.cable ("none", "host": an OTG cable, "device": a cable
// to a computer), otg.stick (0/1, a stick on the OTG cable), otg.stick.size
// (the text the stick's size shows), otg.status_text (when not empty, what
// the port's cable or role node shows instead of its own text: a node
// gone wrong).
#pragma once

#include <mutex>
#include <string>

#include "device.h"
#include "otg_profile.h"

namespace vphone {

class UsbOtg : public Device {
 public:
  UsbOtg() = default;
  bool attach(PhoneContext& phone, std::string* error) override;
  // attach() with what the model uses; `state` and `sysfs` must outlive it.
  bool start(const OtgProfile& profile, StateTree& state, SysFs& sysfs, std::string* error);
  void detach() override;

 private:
  std::string status(const std::string& own) const;
  void update_stick();

  StateTree* state_ = nullptr;
  SysFs* sysfs_ = nullptr;
  int watch_id_ = 0;
  std::mutex mutex_;
  bool stick_shown_ = false;
};

}  // namespace vphone
