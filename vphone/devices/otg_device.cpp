// The USB OTG port and the stick on its cable (see otg.h).
#include "otg_device.h"

#include "sysfs.h"

namespace vphone {

namespace {

constexpr const char* kTypeADetect = "/bus/platform/drivers/dwc_otg/is_support_otg";
constexpr const char* kTypeAPort = "/devices/20200000.usb";
constexpr const char* kUsb3 = "/devices/soc/soc:ap-ahb/20500000.usb3";
constexpr const char* kGadget = "/class/android_usb/android0/state";
constexpr const char* kTypeC = "/class/dual_role_usb/zelk_dual_role_usb";
constexpr const char* kStick = "/block/sda";

}  // namespace

bool UsbOtg::attach(PhoneContext& phone, std::string* error) {
  return start(phone.profile.section<OtgProfile>(), phone.state, phone.sysfs, error);
}

bool UsbOtg::start(const OtgProfile& p, StateTree& state, SysFs& fs, std::string* error) {
  state_ = &state;
  sysfs_ = &fs;
  // Nothing is declared or watched for a phone without the port, so watch_id_ stays 0 and detach()
  // has nothing to undo.
  if (p.kind == "none") return true;
  const struct {
    const char* key;
    const char* value;
    KeyType type;
  } keys[] = {{"otg.cable", "none", KeyType::choice({"none", "host", "device"})},
              {"otg.stick", "1", KeyType::flag()},
              {"otg.stick.size", "7831552", KeyType::integer(0, 1LL << 40)},
              {"otg.status_text", "", KeyType::text()}};
  for (const auto& k : keys) {
    state_->declare_default(k.key, k.value, k.type);
  }
  // The cable and role nodes: unreadable ones have no show.
  auto node = [this, &p](std::function<std::string()> own) -> SysFs::Show {
    // `p` is read only while start() runs. The returned lambda holds `own` by copy, since it is
    // called after start() has returned.
    if (!p.status_readable) return nullptr;
    return [this, own] { return status(own()); };
  };
  auto cable = [this] { return state_->get("otg.cable"); };
  bool ok = true;
  if (p.kind == "type-a") {
    std::string port = kTypeAPort;
    // The chain stops at the first node that cannot be declared, and `ok` carries that to the
    // check after the branches.
    ok = fs.add_value(kTypeADetect, 0444, p.detect ? "1\n" : "0\n") &&
         fs.add_attribute(port + "/otg_status", 0444,
                          node([cable] { return cable() == "none" ? "high\n" : "low\n"; }), nullptr) &&
         fs.add_attribute(port + "/mode", 0444,
                          [cable] { return cable() == "host" ? "Mode = 0x1\n" : "Mode = 0x0\n"; }, nullptr);
  } else if (p.kind == "usb3") {
    std::string port = kUsb3;
    // A cable to a computer shows in the gadget's state alone: "device" leaves otg_status "high",
    // as no cable does, but reads CONFIGURED.
    ok = fs.add_value(port + "/host_enable", 0444, p.detect ? "enable\n" : "disable\n") &&
         fs.add_attribute(port + "/otg_status", 0444,
                          node([cable] { return cable() == "host" ? "low\n" : "high\n"; }), nullptr) &&
         fs.add_attribute(kGadget, 0444,
                          [cable] { return cable() == "device" ? "CONFIGURED\n" : "DISCONNECTED\n"; }, nullptr);
  } else {
    std::string port = kTypeC;
    // The state key uses the same words as data_role, so only the newline is added.
    ok = fs.add_value(port + "/device/bbat_typec_ctrl", 0444, p.detect ? "enable\n" : "disable\n") &&
         fs.add_attribute(port + "/data_role", 0444, node([cable] { return cable() + "\n"; }), nullptr);
  }
  if (!ok) {
    *error = "otg: cannot declare the " + p.kind + " port's nodes";
    return false;
  }
  // The state may already hold "host" and a stick at this point, so the stick is matched to it
  // once without waiting for a change.
  update_stick();
  watch_id_ = state_->watch("otg", [this](const std::string& key, const std::string&) {
    if (key == "otg.cable" || key == "otg.stick") update_stick();
  });
  return true;
}

void UsbOtg::detach() {
  if (state_ && watch_id_) state_->unwatch(watch_id_);
  watch_id_ = 0;
}

// A replacement text is shown exactly as stored, without an added newline, while the nodes' own
// texts bring theirs. It is looked up at each call, so a change shows at the next read.
std::string UsbOtg::status(const std::string& own) const {
  std::string text = state_->get("otg.status_text");
  return text.empty() ? own : text;
}

// The mutex keeps the state reading, stick_shown_ and the sysfs change together when callers
// overlap. Only a change of the result touches sysfs: "none" to "host" with stick "1" adds the
// nodes, while "none" to "device" stays false and returns early.
void UsbOtg::update_stick() {
  std::lock_guard<std::mutex> lock(mutex_);
  bool show = state_->get("otg.cable") == "host" && state_->get("otg.stick") == "1";
  if (show == stick_shown_) return;
  stick_shown_ = show;
  if (show) {
    sysfs_->add_attribute(std::string(kStick) + "/size", 0444,
                          [this] { return state_->get("otg.stick.size") + "\n"; }, nullptr);
    sysfs_->add_value(std::string(kStick) + "/removable", 0444, "1\n");
  } else {
    sysfs_->remove(kStick);
  }
}

}  // namespace vphone
