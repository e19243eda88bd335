// Input event devices /dev/input/event0.. (the keypad, the touch panel, a
// trackball, later the sensors and the headset), one per [[input]] entry
// of the profile, in its order.
//
// Mimics the kernel's evdev character devices: every open is a client of
// its own that receives every event written after it opened, as whole
// `struct input_event` records of the reading program's size (24 bytes on
// x86_64, where vphone and the program are built alike); EVIOCGNAME,
// EVIOCGID, EVIOCGVERSION, EVIOCGBIT (event types and each type's codes),
// EVIOCGABS, EVIOCGKEY, EVIOCGSW, EVIOCGPROP, EVIOCGPHYS/EVIOCGUNIQ (none)
// and EVIOCGRAB are answered from the device's description and its current
// values. Faithful: as the input core, an absolute value equal to the
// current one (per slot for multi-touch axes) and a key already in the
// state it is set to are not passed on, and a frame without events left
// sends no SYN_REPORT; events of codes the device does not have are
// dropped. Simplified: no key repeat, no clock selection (time stamps are
// CLOCK_REALTIME), no buffer overrun (SYN_DROPPED) — a client that reads
// nothing is cut off by the bridge after megabytes — and writing events to
// the device is ignored.
//
// A device whose profile entry has `virtualkeys` also gets the board's
// virtual-key map file, /sys/board_properties/virtualkeys.<name>, a
// read-only attribute holding that text as given (the kernel's board files
// are static text too); without it the file does not exist.
#pragma once

#include <linux/input.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bridge.h"
#include "device.h"
#include "evdev_profile.h"

namespace vphone {

struct InputEventSpec {
  uint16_t type;
  uint16_t code;
  int32_t value;
};

class EventDevice : public DeviceNode {
 public:
  explicit EventDevice(const InputDeviceProfile& description);

  const InputDeviceProfile& description() const { return d_; }
  bool has_key(int code) const;
  bool has_rel(int code) const;
  const InputAxis* axis(int code) const;

  // Sends one frame: the events (filtered as the input core does) and a
  // SYN_REPORT, in one piece to every open client. Returns the number of
  // events sent (0 when the filter left nothing).
  int emit(const std::vector<InputEventSpec>& events);
  // Sends one frame of sensor samples as a sensor driver reports them:
  // absolute values of the device's axes (clamped to their ranges) even
  // when they equal the last ones, and EV_MSC events, with a SYN_REPORT.
  int emit_samples(const std::vector<InputEventSpec>& events);
  // Number of clients (opens) at the moment.
  int clients() const;
  // Every frame sent since the phone started, for tests (events without
  // the SYN_REPORT).
  std::vector<std::vector<InputEventSpec>> history() const;

  void on_open(BridgeConnection& connection) override;
  void on_close(BridgeConnection& connection) override;
  int on_ioctl(BridgeConnection& connection, IoctlCall& call) override;

 private:
  int32_t& abs_value(int code);
  int send_frame_locked(const std::vector<InputEventSpec>& passed);

  InputDeviceProfile d_;
  mutable std::mutex mutex_;
  std::map<uint64_t, BridgeConnection*> clients_;
  std::set<int> keys_down_;
  std::set<int> switches_on_;
  std::map<int, int32_t> abs_values_;                 // non-MT axes and ABS_MT_SLOT
  std::map<std::pair<int, int>, int32_t> mt_values_;  // (slot, axis)
  std::vector<std::vector<InputEventSpec>> history_;
};

// Every input device of the phone, with the operator's gestures on them.
class InputDevices : public Device {
 public:
  bool attach(PhoneContext& phone, std::string* error) override;
  void detach() override;

  size_t size() const { return devices_.size(); }
  EventDevice* device(size_t index) const { return index < devices_.size() ? devices_[index].get() : nullptr; }
  EventDevice* find(const std::string& name) const;
  // The first device with that key / with multi-touch (or single-touch)
  // positions / with a vertical relative axis.
  EventDevice* with_key(int code) const;
  EventDevice* touch_panel() const;
  EventDevice* trackball() const;

  // Key press (1) or release (0) on the first device with the key. False
  // when no device has it.
  bool key(int code, int value);
  // Touch contacts in screen pixels, scaled to the panel's ranges. A slot
  // is 0..(number of slots - 1). False with a message when not possible.
  bool touch_down(int x, int y, int slot, std::string* error);
  bool touch_move(int x, int y, int slot, std::string* error);
  bool touch_up(int slot, std::string* error);
  bool trackball_move(int dy, std::string* error);

  // A screen coordinate as the panel reports it.
  static int32_t scale(int pixel, int screen_size, const InputAxis& axis);

 private:
  bool touch(int x, int y, int slot, bool down, std::string* error);

  BridgeServer* bridge_ = nullptr;
  int screen_width_ = 720, screen_height_ = 1280;
  std::vector<std::shared_ptr<EventDevice>> devices_;
  std::vector<std::string> paths_;
  std::mutex touch_mutex_;
  std::map<int, int32_t> tracking_ids_;  // slot -> tracking id of the contact
  int32_t next_tracking_id_ = 1;
};

}  // namespace vphone
