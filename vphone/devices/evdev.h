// Input event devices /dev/input/event0.. (the keypad, the touch panel, a
// trackball, later the sensors and the headset), one per [[input]] entry
// of the profile, in its order.
//
// Mimics the kernel's evdev character devices and the input core in front
// of them. Every open is a client of its own that receives every event
// written after it opened, as whole `struct input_event` records of the
// reading program's size (24 bytes on x86_64, where vphone and the program
// are built alike); EVIOCGNAME, EVIOCGID, EVIOCGVERSION, EVIOCGBIT (event
// types, EV_REP among them when the device repeats, and each type's codes),
// EVIOCGABS, EVIOCGREP, EVIOCGKEY, EVIOCGSW, EVIOCGPROP,
// EVIOCGPHYS/EVIOCGUNIQ (none) and EVIOCGRAB are answered from the device's
// description and its current values.
//
// Faithful, as the input core and evdev do it:
// - a key already in the state it is set to is not passed on; an absolute
//   value is first filtered by the axis's fuzz (the core's three bands:
//   within fuzz/2 the old value stays, within fuzz it moves a quarter of
//   the way, within 2 x fuzz half the way) and dropped when it then equals
//   the current one (per slot for multi-touch axes). Flat is reported by
//   EVIOCGABS only: the core does not apply it, neither does this model;
// - multi-touch protocol B: ABS_MT_SLOT is staged and sent only in front of
//   a value of that slot that passes, and only when it names another slot
//   than the last one sent; a new contact in a slot whose last position is
//   the same reports no position (the values stay per slot);
// - a frame without events left sends no SYN_REPORT; events of codes the
//   device does not have are dropped;
// - auto-repeat on a device with EV_REP: a key pressed and held sends
//   value 2 after the repeat delay and then every period, each in a frame
//   of its own; any key release ends it, a new press moves it to that key;
// - each client has a buffer of `buffer` events (the profile's size; the
//   kernel's smallest is 64). When an event arrives and the buffer is full
//   (size - 1 events waiting), everything waiting is dropped and the client
//   reads SYN_DROPPED then the newest event, and from there on only whole
//   frames, as evdev's ring does.
// Simplified: the client's buffer is kept here and handed to the program's
// socket one frame at a time, the next only once the program has read all
// of the previous one (the socket's send queue is empty, checked every
// millisecond). So one frame the program has not read yet may already be
// out of reach of a drop: a slow reader sees at most that one frame more
// before SYN_DROPPED than it would on a phone. No clock selection (time
// stamps are CLOCK_REALTIME), no EVIOCSREP, and events the program writes
// to the device are ignored.
//
// A device whose profile entry has `virtualkeys` also gets the board's
// virtual-key map file, /sys/board_properties/virtualkeys.<name>, a
// read-only attribute holding that text as given (the kernel's board files
// are static text too); without it the file does not exist.
#pragma once

#include <linux/input.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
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
  ~EventDevice() override;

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
  // A reboot: the kernel starts again with the device's values at rest
  // (no key down, positions 0, no contact, slot 0). Switches keep their
  // state, as the driver reads the hardware at probe.
  void reset();
  // Number of clients (opens) at the moment.
  int clients() const;
  // Every frame sent since the phone started, for tests (events without
  // the SYN_REPORT; auto-repeats included).
  std::vector<std::vector<InputEventSpec>> history() const;
  // Frames dropped for a full client buffer since the phone started
  // (SYN_DROPPED sent), over all clients.
  int drops() const;
  // True when every client has read every event sent to it.
  bool read_up() const;

  void on_open(BridgeConnection& connection) override;
  void on_close(BridgeConnection& connection) override;
  int on_ioctl(BridgeConnection& connection, IoctlCall& call) override;

 private:
  // One open: the events it has not been handed yet, in evdev's order.
  struct Client {
    BridgeConnection* connection = nullptr;
    std::deque<input_event> waiting;
    size_t whole = 0;   // leading events of `waiting` that end in a SYN_REPORT
    size_t handed = 0;  // events handed to the socket and not yet seen read
  };

  int32_t& abs_value(int code);
  int send_frame_locked(const std::vector<InputEventSpec>& passed);
  int emit_locked(const std::vector<InputEventSpec>& events);
  void pass(Client& client, const input_event& event);
  void hand_over(Client& client);
  void pump();

  InputDeviceProfile d_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::map<uint64_t, Client> clients_;
  int reported_slot_ = -1;  // the last ABS_MT_SLOT passed on (-1: none yet)
  int repeat_key_ = -1;     // the key auto-repeat is running for
  std::chrono::steady_clock::time_point next_repeat_;
  int drops_ = 0;
  std::set<int> keys_down_;
  std::set<int> switches_on_;
  std::map<int, int32_t> abs_values_;                 // non-MT axes and ABS_MT_SLOT
  std::map<std::pair<int, int>, int32_t> mt_values_;  // (slot, axis)
  std::vector<std::vector<InputEventSpec>> history_;
  std::thread pump_;  // last: started once everything above exists
};

// Every input device of the phone, with the operator's gestures on them.
class InputDevices : public Device {
 public:
  bool attach(PhoneContext& phone, std::string* error) override;
  void on_boot() override;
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
