// The input event device model (see evdev.h for what it mimics).
#include "evdev.h"

#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "records32.h"
#include "sysfs.h"

namespace vphone {

namespace {

// A bit array as EVIOCGBIT answers it: bit n of byte n / 8.
std::vector<uint8_t> bits_of(const std::vector<int>& codes, int max) {
  // One byte more than max / 8, so that bit `max` itself has a place: a max of 31 gives 4 bytes,
  // 767 gives 96.
  std::vector<uint8_t> bits(static_cast<size_t>(max / 8 + 1), 0);
  for (int c : codes) {
    // Codes outside 0..max are skipped, which keeps the index inside the array. Code 330, for one,
    // sets bit 2 of byte 41.
    if (c >= 0 && c <= max) bits[static_cast<size_t>(c / 8)] |= static_cast<uint8_t>(1u << (c % 8));
  }
  return bits;
}

bool is_mt_axis(int code) { return code >= ABS_MT_TOUCH_MAJOR && code <= ABS_MT_TOOL_Y && code != ABS_MT_SLOT; }

// Writes up to `room` bytes of `bytes` to the caller; the ioctl's result is
// the number written, as evdev's bit and string reads answer.
int answer_bytes(IoctlCall& call, const void* bytes, size_t length, size_t room) {
  // A caller's buffer that is too short gets the leading part and no error: a 5-letter name is 6
  // bytes with its NUL, and with room for 4 the answer is 4 bytes without a terminator.
  const size_t n = std::min(length, room);
  if (n > 0 && !call.write_memory(call.arg(), bytes, n)) return -EFAULT;
  return static_cast<int>(n);
}

// The input core's fuzz filter: a value close to the old one is pulled
// toward it, in three bands of the fuzz.
int32_t defuzz(int32_t value, int32_t old, int32_t fuzz) {
  // With old 100 and fuzz 8: 103 stays 100, 106 becomes (300 + 106) / 4 = 101, 112 becomes (100 +
  // 112) / 2 = 106, and 116 passes as it is, since the bounds are exclusive. A fuzz of 0 turns the
  // filter off.
  if (fuzz) {
    if (value > old - fuzz / 2 && value < old + fuzz / 2) return old;
    if (value > old - fuzz && value < old + fuzz) return (old * 3 + value) / 4;
    if (value > old - fuzz * 2 && value < old + fuzz * 2) return (old + value) / 2;
  }
  return value;
}

input_event record(uint16_t type, uint16_t code, int32_t value, const timeval& time) {
  input_event r{};
  r.time = time;
  r.type = type;
  r.code = code;
  r.value = value;
  return r;
}

}  // namespace

EventDevice::EventDevice(const InputDeviceProfile& description) : d_(description) {
  // A tracking id of -1 means no contact. Starting at 0 would make a first contact with id 0 look
  // unchanged, and the filter would drop it.
  for (const InputAxis& a : d_.abs) abs_values_[a.code] = a.code == ABS_MT_TRACKING_ID ? -1 : 0;
  reported_slot_ = 0;  // the core's ABS_MT_SLOT value starts at slot 0
  // Started after the values are set, because pump() works on the same members from its first
  // pass.
  pump_ = std::thread([this] { pump(); });
}

// The flag is set under the mutex so that pump() cannot test it, miss the notification and then
// sleep for good. The join comes before the members that the thread uses are destroyed.
EventDevice::~EventDevice() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  pump_.join();
}

bool EventDevice::has_key(int code) const {
  return std::find(d_.keys.begin(), d_.keys.end(), code) != d_.keys.end();
}
bool EventDevice::has_rel(int code) const { return std::find(d_.rel.begin(), d_.rel.end(), code) != d_.rel.end(); }
// The pointer leads into d_, which nothing here changes after construction, so it stays good as
// long as the device does. Null means the device lacks the axis.
const InputAxis* EventDevice::axis(int code) const {
  for (const InputAxis& a : d_.abs) {
    if (a.code == code) return &a;
  }
  return nullptr;
}

// The current value of an axis, to read or to overwrite; the caller holds mutex_. On a device with
// slots, a multi-touch axis resolves to the staged slot's own value, so ABS_MT_SLOT must be set
// before this is called. A slot's value is created at rest on first use: -1 for the tracking id, 0
// for the others.
int32_t& EventDevice::abs_value(int code) {
  if (is_mt_axis(code) && axis(ABS_MT_SLOT)) {
    const int slot = abs_values_[ABS_MT_SLOT];
    auto it = mt_values_.find({slot, code});
    if (it == mt_values_.end()) it = mt_values_.emplace(std::make_pair(slot, code), code == ABS_MT_TRACKING_ID ? -1 : 0).first;
    return it->second;
  }
  return abs_values_[code];
}

// Only takes the lock. The work is in emit_locked() because pump() sends repeats while it already
// holds mutex_, which is not recursive.
int EventDevice::emit(const std::vector<InputEventSpec>& events) {
  std::lock_guard<std::mutex> lock(mutex_);
  return emit_locked(events);
}

// Runs the events through the filter in order, updating the device's state on the way, so each
// event is judged against what the ones before it left. What passes is collected and goes out as
// one frame.
int EventDevice::emit_locked(const std::vector<InputEventSpec>& events) {
  const bool slots = axis(ABS_MT_SLOT) != nullptr;
  std::vector<InputEventSpec> passed;
  for (const InputEventSpec& e : events) {
    bool keep = false;
    switch (e.type) {
      case EV_KEY:
        if (has_key(e.code)) {
          const bool down = e.value != 0;
          // A repeat (2) passes only while the key is down; a press or release passes only when it
          // changes the state. Pressing a held key compares true with true and is dropped.
          keep = e.value == 2 ? keys_down_.count(e.code) > 0 : down != (keys_down_.count(e.code) > 0);
          if (keep && e.value != 2) {
            if (down) keys_down_.insert(e.code);
            else keys_down_.erase(e.code);
            if (down && d_.repeat) {
              repeat_key_ = e.code;
              next_repeat_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(d_.repeat_delay_ms);
            } else if (!down) {
              repeat_key_ = -1;
            }
          }
        }
        break;
      case EV_REL:
        // A relative movement of 0 says nothing, so it is not sent.
        keep = has_rel(e.code) && e.value != 0;
        break;
      case EV_ABS:
        if (const InputAxis* a = axis(e.code)) {
          if (e.code == ABS_MT_SLOT) {
            // Staged: sent in front of the slot's next value that passes.
            if (e.value >= a->minimum && e.value <= a->maximum) abs_values_[ABS_MT_SLOT] = e.value;
            break;
          }
          // The tracking id is not clamped: with a minimum of 0, the -1 that ends a contact would
          // turn into 0, a contact's id.
          int32_t v = e.code == ABS_MT_TRACKING_ID ? e.value : std::clamp(e.value, a->minimum, a->maximum);
          if (is_mt_axis(e.code) && !slots) {
            keep = true;  // anonymous contacts: the core filters nothing
          } else {
            int32_t& current = abs_value(e.code);
            // The filtered value is what gets stored, so the next event is measured from what the
            // clients were last told and not from the raw input.
            v = defuzz(v, current, a->fuzz);
            keep = current != v;
            current = v;
          }
          // The slot goes out once, before the first value that passes. With slot 1 staged and 0
          // reported, an unchanged X and a new Y give SLOT 1, Y.
          if (keep && is_mt_axis(e.code) && slots && abs_values_[ABS_MT_SLOT] != reported_slot_) {
            reported_slot_ = abs_values_[ABS_MT_SLOT];
            passed.push_back({EV_ABS, ABS_MT_SLOT, reported_slot_});
          }
          // Sends the clamped and filtered value in place of the caller's. `keep` is then cleared
          // so that the raw event is not added a second time after the switch.
          if (keep) passed.push_back({e.type, e.code, v});
          keep = false;
        }
        break;
      case EV_SW:
        if (std::find(d_.switches.begin(), d_.switches.end(), e.code) != d_.switches.end()) {
          keep = (e.value != 0) != (switches_on_.count(e.code) > 0);
          if (keep) {
            if (e.value) switches_on_.insert(e.code);
            else switches_on_.erase(e.code);
          }
        }
        break;
      default:
        break;
    }
    if (keep) passed.push_back(e);
  }
  return send_frame_locked(passed);
}

int EventDevice::emit_samples(const std::vector<InputEventSpec>& events) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<InputEventSpec> passed;
  for (const InputEventSpec& e : events) {
    if (e.type == EV_ABS) {
      const InputAxis* a = axis(e.code);
      if (!a) continue;
      int32_t v = std::clamp(e.value, a->minimum, a->maximum);
      // Stored without the fuzz filter or a comparison, so that EVIOCGABS still answers with the
      // latest sample.
      abs_value(e.code) = v;
      passed.push_back({e.type, e.code, v});
    } else if (e.type == EV_MSC) {
      passed.push_back(e);
    }
  }
  return send_frame_locked(passed);
}

// Stamps every record of the frame with the same time and queues it for each client. The caller
// holds mutex_. The result and the history leave out the closing SYN_REPORT.
int EventDevice::send_frame_locked(const std::vector<InputEventSpec>& passed) {
  if (passed.empty()) return 0;
  timeval now{};
  gettimeofday(&now, nullptr);
  std::vector<input_event> records;
  for (const InputEventSpec& e : passed) records.push_back(record(e.type, e.code, e.value, now));
  records.push_back(record(EV_SYN, SYN_REPORT, 0, now));
  for (auto& [id, client] : clients_) {
    // The whole frame is queued before the handover, since hand_over() takes only events up to a
    // SYN_REPORT.
    for (const input_event& r : records) pass(client, r);
    hand_over(client);
  }
  history_.push_back(passed);
  // pump() may be asleep without a deadline. It has to look again, because a client may now be
  // waiting or a key press may have set a repeat time.
  wake_.notify_all();
  return static_cast<int>(passed.size());
}

// evdev's ring: full at size - 1 events; then everything waiting goes and
// SYN_DROPPED with the newest event is what the client reads next.
void EventDevice::pass(Client& client, const input_event& event) {
  client.waiting.push_back(event);
  // Events in the socket still count against the buffer, though they can no longer be taken back.
  // With a buffer of 64, 3 handed and 60 waiting, the next event makes 64 and empties `waiting`.
  if (client.handed + client.waiting.size() >= static_cast<size_t>(d_.buffer)) {
    client.waiting.clear();
    client.waiting.push_back(record(EV_SYN, SYN_DROPPED, 0, event.time));
    client.waiting.push_back(event);
    client.whole = 0;
    ++drops_;
  }
  // Comes after the drop so that a SYN_REPORT which itself overflows the buffer counts: `whole` is
  // then 2, and SYN_DROPPED goes out with it.
  if (event.type == EV_SYN && event.code == SYN_REPORT) client.whole = client.waiting.size();
}

// Hands the client's next whole frame to its socket once the program has
// read everything handed before.
void EventDevice::hand_over(Client& client) {
  if (client.handed > 0) {
    if (!client.connection->drained()) return;
    client.handed = 0;
  }
  if (client.whole == 0) return;
  size_t n = 0;
  // Finds the end of the first frame. With frames of 3 and 2 events waiting, `whole` is 5, n stops
  // at 3 and `whole` becomes 2. The loop cannot run into an unfinished frame, as `whole` ends at a
  // SYN_REPORT.
  while (n < client.whole) {
    const input_event& e = client.waiting[n++];
    if (e.type == EV_SYN && e.code == SYN_REPORT) break;
  }
  std::vector<input_event> frame(client.waiting.begin(), client.waiting.begin() + static_cast<long>(n));
  client.waiting.erase(client.waiting.begin(), client.waiting.begin() + static_cast<long>(n));
  client.whole -= n;
  bool sent;
  if (client.connection->caller_32bit()) {  // the 16-byte records of a 32-bit reader
    std::vector<InputEvent32> narrow;
    for (const input_event& e : frame) narrow.push_back(to_32bit(e));
    sent = client.connection->send(narrow.data(), narrow.size() * sizeof(InputEvent32));
  } else {
    sent = client.connection->send(frame.data(), frame.size() * sizeof(input_event));
  }
  // Counted in events, not bytes, and whatever the record size, so that pass() can add it to the
  // length of `waiting`.
  if (sent) client.handed = n;
}

// The device's clock: auto-repeat, and handing frames over to clients
// whose program has caught up. Polls at 1 ms while a client has something
// to be handed, slowing to 20 ms while the program reads nothing.
void EventDevice::pump() {
  using clock = std::chrono::steady_clock;
  // The mutex is held for the whole loop and released only inside the waits, so hand_over() and
  // emit_locked() can be called directly.
  std::unique_lock<std::mutex> lock(mutex_);
  auto poll = std::chrono::milliseconds(1);
  while (!stopping_) {
    bool busy = false, moved = false;
    for (auto& [id, client] : clients_) {
      // Handing over moves events from `waiting` to `handed` and leaves the sum alone; it falls
      // only when a drained socket clears `handed`. With 3 handed and 2 waiting, the sum goes from
      // 5 to 2 once the program has read the 3. So `moved` means that a program has read
      // something.
      const size_t before = client.waiting.size() + client.handed;
      hand_over(client);
      if (client.waiting.size() + client.handed != before) moved = true;
      if (client.handed > 0 || client.whole > 0) busy = true;
    }
    const auto now = clock::now();
    if (repeat_key_ >= 0 && now >= next_repeat_) {
      // Counting from the due time keeps the rate steady when the thread wakes a little late. If
      // it is more than a period late, the missed repeats are skipped: with a period of 33, due at
      // 500 and now 510, the next is 533; with now 600 it is 633.
      next_repeat_ += std::chrono::milliseconds(d_.repeat_period_ms);
      if (next_repeat_ < now) next_repeat_ = now + std::chrono::milliseconds(d_.repeat_period_ms);
      emit_locked({{EV_KEY, static_cast<uint16_t>(repeat_key_), 2}});
      continue;
    }
    // Without progress the steps double: 2, 4, 8, 16, then 20 ms. One read by any client brings
    // them back to 1 ms.
    poll = moved ? std::chrono::milliseconds(1) : std::min(poll * 2, std::chrono::milliseconds(20));
    // With no client to serve and no key repeating there is no deadline, and the thread sleeps
    // until it is notified. Waking for nothing does no harm, as each pass works everything out
    // again.
    auto until = busy ? now + poll : clock::time_point::max();
    if (repeat_key_ >= 0 && next_repeat_ < until) until = next_repeat_;
    if (until == clock::time_point::max()) {
      poll = std::chrono::milliseconds(1);
      wake_.wait(lock);
    } else {
      wake_.wait_until(lock, until);
    }
  }
}

int EventDevice::clients() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(clients_.size());
}

std::vector<std::vector<InputEventSpec>> EventDevice::history() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return history_;
}

// Changes the state silently: no release or lifted contact is sent to the clients, and their
// queues and the history stay. The emptied per-slot values come back at rest when abs_value() next
// needs them.
void EventDevice::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  keys_down_.clear();
  mt_values_.clear();
  for (const InputAxis& a : d_.abs) abs_values_[a.code] = a.code == ABS_MT_TRACKING_ID ? -1 : 0;
  reported_slot_ = 0;
  repeat_key_ = -1;
}

int EventDevice::drops() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return drops_;
}

// `handed` is cleared only when hand_over() finds the socket drained, so the answer can trail the
// program's last read by one of pump()'s polling steps.
bool EventDevice::read_up() const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [id, client] : clients_) {
    if (!client.waiting.empty() || client.handed > 0) return false;
  }
  return true;
}

void EventDevice::on_open(BridgeConnection& connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The new client starts with an empty queue. The pointer is not owned: the connection must live
  // until on_close(), since pump() uses it in between.
  clients_[connection.id()].connection = &connection;
}

void EventDevice::on_close(BridgeConnection& connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Erased under the mutex, so once this returns pump() no longer touches the connection.
  clients_.erase(connection.id());
}

// Requests of a fixed size are compared whole. The others carry the caller's buffer length in the
// request number, so they are told apart by their number field alone, once type and direction are
// checked. What is not known here goes to DeviceNode.
int EventDevice::on_ioctl(BridgeConnection& connection, IoctlCall& call) {
  const unsigned long request = call.request();
  const size_t size = _IOC_SIZE(request);
  std::lock_guard<std::mutex> lock(mutex_);
  if (request == EVIOCGVERSION) {
    int version = EV_VERSION;
    return call.write_memory(call.arg(), &version, sizeof version) ? 0 : -EFAULT;
  }
  if (request == EVIOCGID) {
    input_id id{static_cast<uint16_t>(d_.bustype), static_cast<uint16_t>(d_.vendor),
                static_cast<uint16_t>(d_.product), static_cast<uint16_t>(d_.version)};
    return call.write_memory(call.arg(), &id, sizeof id) ? 0 : -EFAULT;
  }
  if (request == EVIOCGRAB) return 0;
  if (request == EVIOCGREP) {
    if (!d_.repeat) return -ENOSYS;  // as evdev answers a device without EV_REP
    unsigned rep[2] = {static_cast<unsigned>(d_.repeat_delay_ms), static_cast<unsigned>(d_.repeat_period_ms)};
    return call.write_memory(call.arg(), rep, sizeof rep) ? 0 : -EFAULT;
  }
  if (_IOC_TYPE(request) != 'E' || _IOC_DIR(request) != _IOC_READ) return DeviceNode::on_ioctl(connection, call);
  const unsigned nr = _IOC_NR(request);
  if (nr == _IOC_NR(EVIOCGNAME(0))) {
    return answer_bytes(call, d_.name.c_str(), d_.name.size() + 1, size);
  }
  if (nr == _IOC_NR(EVIOCGPHYS(0)) || nr == _IOC_NR(EVIOCGUNIQ(0))) return -ENOENT;
  if (nr == _IOC_NR(EVIOCGPROP(0))) {
    std::vector<int> props;
    if (axis(ABS_MT_POSITION_X) || axis(ABS_X)) props.push_back(INPUT_PROP_DIRECT);
    std::vector<uint8_t> bits = bits_of(props, INPUT_PROP_MAX);
    return answer_bytes(call, bits.data(), bits.size(), size);
  }
  if (nr == _IOC_NR(EVIOCGKEY(0)) || nr == _IOC_NR(EVIOCGSW(0))) {
    const bool keys = nr == _IOC_NR(EVIOCGKEY(0));
    const std::set<int>& on = keys ? keys_down_ : switches_on_;
    std::vector<uint8_t> bits = bits_of(std::vector<int>(on.begin(), on.end()), keys ? KEY_MAX : SW_MAX);
    return answer_bytes(call, bits.data(), bits.size(), size);
  }
  if (nr >= _IOC_NR(EVIOCGBIT(0, 0)) && nr < _IOC_NR(EVIOCGBIT(0, 0)) + EV_MAX + 1) {
    // The event type is the offset from the first EVIOCGBIT number. Type 0 asks for the event
    // types themselves, not for the codes of EV_SYN.
    const unsigned type = nr - _IOC_NR(EVIOCGBIT(0, 0));
    std::vector<int> codes;
    int max = 0;
    std::vector<int> abs_codes;
    for (const InputAxis& a : d_.abs) abs_codes.push_back(a.code);
    switch (type) {
      case 0:
        codes.push_back(EV_SYN);
        if (!d_.keys.empty()) codes.push_back(EV_KEY);
        if (!d_.rel.empty()) codes.push_back(EV_REL);
        if (!d_.abs.empty()) codes.push_back(EV_ABS);
        if (!d_.switches.empty()) codes.push_back(EV_SW);
        if (d_.repeat) codes.push_back(EV_REP);
        max = EV_MAX;
        break;
      case EV_KEY: codes = d_.keys; max = KEY_MAX; break;
      case EV_REL: codes = d_.rel; max = REL_MAX; break;
      case EV_ABS: codes = abs_codes; max = ABS_MAX; break;
      case EV_SW: codes = d_.switches; max = SW_MAX; break;
      // Types from here on have no codes in the profile: they are answered with an all-zero array
      // of the proper length and not with an error.
      case EV_MSC: max = MSC_MAX; break;
      case EV_LED: max = LED_MAX; break;
      case EV_SND: max = SND_MAX; break;
      case EV_FF: max = FF_MAX; break;
      case EV_REP: max = REP_MAX; break;
      default: return -EINVAL;
    }
    std::vector<uint8_t> bits = bits_of(codes, max);
    return answer_bytes(call, bits.data(), bits.size(), size);
  }
  if (nr >= _IOC_NR(EVIOCGABS(0)) && nr < _IOC_NR(EVIOCGABS(0)) + ABS_MAX + 1) {
    // A device without absolute axes refuses the request; one that has some answers zeros for an
    // axis it lacks.
    if (d_.abs.empty()) return -EINVAL;
    const int code = static_cast<int>(nr - _IOC_NR(EVIOCGABS(0)));
    input_absinfo info{};
    if (const InputAxis* a = axis(code)) {
      // The slot the core last reported, and that slot's values.
      const int staged = abs_values_[ABS_MT_SLOT];
      abs_values_[ABS_MT_SLOT] = reported_slot_;
      info.value = abs_value(code);
      abs_values_[ABS_MT_SLOT] = staged;
      info.minimum = a->minimum;
      info.maximum = a->maximum;
      info.fuzz = a->fuzz;
      info.flat = a->flat;
      info.resolution = a->resolution;
    }
    // Success is 0 here, not the byte count that the bit and string reads return.
    return answer_bytes(call, &info, sizeof info, size) < 0 ? -EFAULT : 0;
  }
  return DeviceNode::on_ioctl(connection, call);
}

// ---- the phone's input devices -------------------------------------------

bool InputDevices::attach(PhoneContext& phone, std::string* error) {
  bridge_ = &phone.bridge;
  screen_width_ = phone.profile.screen_width;
  screen_height_ = phone.profile.screen_height;
  for (size_t i = 0; i < phone.profile.section<InputProfile>().devices.size(); ++i) {
    auto device = std::make_shared<EventDevice>(phone.profile.section<InputProfile>().devices[i]);
    std::string path = "/dev/input/event" + std::to_string(i);
    if (!phone.bridge.add_node(phone.root, path, device, error)) return false;
    // Noted only once the node exists, so after a failure partway detach() removes just the nodes
    // that were added.
    paths_.push_back(path);
    devices_.push_back(device);
    // The board's virtual-key map for this device, as a board file declares
    // it through the kernel: read-only, its text exactly as the profile has it.
    const InputDeviceProfile& d = phone.profile.section<InputProfile>().devices[i];
    if (d.has_virtualkeys &&
        !phone.sysfs.add_value("/board_properties/virtualkeys." + d.name, 0444, d.virtualkeys)) {
      *error = "cannot declare /sys/board_properties/virtualkeys." + d.name;
      return false;
    }
  }
  return true;
}

void InputDevices::on_boot() {
  for (const auto& d : devices_) d->reset();
}

void InputDevices::detach() {
  if (bridge_) {
    for (const std::string& path : paths_) bridge_->remove_node(path);
  }
  paths_.clear();
}

// The device stays owned by devices_; callers only borrow the pointer. Null when no device has the
// name.
EventDevice* InputDevices::find(const std::string& name) const {
  for (const auto& d : devices_) {
    if (d->description().name == name) return d.get();
  }
  return nullptr;
}

EventDevice* InputDevices::with_key(int code) const {
  for (const auto& d : devices_) {
    if (d->has_key(code)) return d.get();
  }
  return nullptr;
}

EventDevice* InputDevices::touch_panel() const {
  for (const auto& d : devices_) {
    // Single-touch X and Y count only together with BTN_TOUCH, because a device such as a motion
    // sensor can have those two axes as well.
    if ((d->axis(ABS_MT_POSITION_X) && d->axis(ABS_MT_POSITION_Y)) || (d->axis(ABS_X) && d->axis(ABS_Y) && d->has_key(BTN_TOUCH)))
      return d.get();
  }
  return nullptr;
}

EventDevice* InputDevices::trackball() const {
  for (const auto& d : devices_) {
    if (d->has_rel(REL_Y)) return d.get();
  }
  return nullptr;
}

// True means that a device has the key, not that an event went out: pressing a key that is already
// down is filtered and still answers true.
bool InputDevices::key(int code, int value) {
  EventDevice* d = with_key(code);
  if (!d) return false;
  d->emit({{EV_KEY, static_cast<uint16_t>(code), value}});
  return true;
}

int32_t InputDevices::scale(int pixel, int screen_size, const InputAxis& axis) {
  // The smallest panel value that the program's pixel = value * size /
  // range maps back to `pixel`.
  const int64_t range = int64_t{axis.maximum} - axis.minimum;
  // An empty screen or range would divide by zero or have no inverse, so the axis minimum is the
  // answer.
  if (screen_size <= 0 || range <= 0) return axis.minimum;
  // Adding screen_size - 1 rounds the division up. On 720 pixels and an axis of 0..1000, pixel 1
  // gives 1719 / 720 = 2, which maps back to 1, while a value of 1 would map back to 0. The
  // product is 64-bit so that a wide axis cannot overflow it.
  const int64_t v = axis.minimum + (int64_t{pixel} * range + screen_size - 1) / screen_size;
  return static_cast<int32_t>(std::clamp<int64_t>(v, axis.minimum, axis.maximum));
}

// Serves both touch down and move. A move needs a contact in the slot; a down on a slot already in
// contact only sends the new position, without a new tracking id or BTN_TOUCH.
bool InputDevices::touch(int x, int y, int slot, bool down, std::string* error) {
  EventDevice* d = touch_panel();
  if (!d) {
    *error = "this phone has no touch panel";
    return false;
  }
  if (x < 0 || y < 0 || x >= screen_width_ || y >= screen_height_) {
    *error = "the point " + std::to_string(x) + "," + std::to_string(y) + " is off the " +
             std::to_string(screen_width_) + "x" + std::to_string(screen_height_) + " screen";
    return false;
  }
  const bool mt = d->axis(ABS_MT_POSITION_X) != nullptr;
  const InputAxis* slots = d->axis(ABS_MT_SLOT);
  // A panel without slots takes slot 0 only.
  const int max_slot = slots ? slots->maximum : 0;
  if (slot < 0 || slot > max_slot) {
    *error = "slot " + std::to_string(slot) + " is not one of the panel's (0.." + std::to_string(max_slot) + ")";
    return false;
  }
  // Held until the frame is sent, so that the contacts noted here and the events on the device
  // change in the same order. The device's own mutex is taken inside this one.
  std::lock_guard<std::mutex> lock(touch_mutex_);
  const bool in_contact = tracking_ids_.count(slot) > 0;
  if (!down && !in_contact) {
    *error = "slot " + std::to_string(slot) + " is not touching (touch down first)";
    return false;
  }
  std::vector<InputEventSpec> ev;
  // Goes first, because the values after it are filed under the slot staged at that moment.
  if (slots) ev.push_back({EV_ABS, ABS_MT_SLOT, slot});
  if (down && !in_contact) {
    if (d->axis(ABS_MT_TRACKING_ID)) {
      const InputAxis* t = d->axis(ABS_MT_TRACKING_ID);
      int32_t id = next_tracking_id_++;
      // Keeps the id within the axis: with a maximum of 65535, id 65536 becomes 0.
      if (t->maximum > 0) id %= t->maximum + 1;
      ev.push_back({EV_ABS, ABS_MT_TRACKING_ID, id});
      tracking_ids_[slot] = id;
    } else {
      // Without a tracking id axis the entry only marks the slot as in contact; its value is not
      // sent.
      tracking_ids_[slot] = 0;
    }
  }
  const InputAxis* ax = d->axis(mt ? ABS_MT_POSITION_X : ABS_X);
  const InputAxis* ay = d->axis(mt ? ABS_MT_POSITION_Y : ABS_Y);
  ev.push_back({EV_ABS, static_cast<uint16_t>(ax->code), scale(x, screen_width_, *ax)});
  ev.push_back({EV_ABS, static_cast<uint16_t>(ay->code), scale(y, screen_height_, *ay)});
  if (down && !in_contact) {
    for (int code : {ABS_MT_TOUCH_MAJOR, ABS_MT_PRESSURE, ABS_PRESSURE}) {
      // The middle of the range, rounded up for positive ranges: 0..255 gives 128.
      if (const InputAxis* a = d->axis(code)) ev.push_back({EV_ABS, static_cast<uint16_t>(code), (a->minimum + a->maximum + 1) / 2});
    }
    // The new contact is already in the map, so a size of 1 means it is the first finger. Further
    // fingers do not press BTN_TOUCH again.
    if (tracking_ids_.size() == 1 && d->has_key(BTN_TOUCH)) ev.push_back({EV_KEY, BTN_TOUCH, 1});
  }
  d->emit(ev);
  return true;
}

bool InputDevices::touch_down(int x, int y, int slot, std::string* error) { return touch(x, y, slot, true, error); }
bool InputDevices::touch_move(int x, int y, int slot, std::string* error) { return touch(x, y, slot, false, error); }

bool InputDevices::touch_up(int slot, std::string* error) {
  EventDevice* d = touch_panel();
  if (!d) {
    *error = "this phone has no touch panel";
    return false;
  }
  std::lock_guard<std::mutex> lock(touch_mutex_);
  if (!tracking_ids_.count(slot)) {
    *error = "slot " + std::to_string(slot) + " is not touching";
    return false;
  }
  // Removed before the test for an empty map below, which then tells whether the last finger has
  // gone.
  tracking_ids_.erase(slot);
  std::vector<InputEventSpec> ev;
  if (d->axis(ABS_MT_SLOT)) ev.push_back({EV_ABS, ABS_MT_SLOT, slot});
  if (d->axis(ABS_MT_TRACKING_ID)) ev.push_back({EV_ABS, ABS_MT_TRACKING_ID, -1});
  // ABS_PRESSURE and BTN_TOUCH belong to the panel as a whole and not to a slot, so they are let
  // go only with the last contact.
  if (tracking_ids_.empty()) {
    for (int code : {ABS_MT_TOUCH_MAJOR, ABS_MT_PRESSURE, ABS_PRESSURE}) {
      if (code == ABS_PRESSURE && d->axis(code)) ev.push_back({EV_ABS, static_cast<uint16_t>(code), 0});
    }
    if (d->has_key(BTN_TOUCH)) ev.push_back({EV_KEY, BTN_TOUCH, 0});
  }
  d->emit(ev);
  return true;
}

bool InputDevices::trackball_move(int dy, std::string* error) {
  EventDevice* d = trackball();
  if (!d) {
    *error = "this phone has no trackball";
    return false;
  }
  // A dy of 0 is dropped by the filter, and the call still succeeds.
  d->emit({{EV_REL, REL_Y, dy}});
  return true;
}

}  // namespace vphone
