// The input event device model (see evdev.h for what it mimics).
#include "evdev.h"

#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sysfs.h"

namespace vphone {

namespace {

// A bit array as EVIOCGBIT answers it: bit n of byte n / 8.
std::vector<uint8_t> bits_of(const std::vector<int>& codes, int max) {
  std::vector<uint8_t> bits(static_cast<size_t>(max / 8 + 1), 0);
  for (int c : codes) {
    if (c >= 0 && c <= max) bits[static_cast<size_t>(c / 8)] |= static_cast<uint8_t>(1u << (c % 8));
  }
  return bits;
}

bool is_mt_axis(int code) { return code >= ABS_MT_TOUCH_MAJOR && code <= ABS_MT_TOOL_Y && code != ABS_MT_SLOT; }

// Writes up to `room` bytes of `bytes` to the caller; the ioctl's result is
// the number written, as evdev's bit and string reads answer.
int answer_bytes(IoctlCall& call, const void* bytes, size_t length, size_t room) {
  const size_t n = std::min(length, room);
  if (n > 0 && !call.write_memory(call.arg(), bytes, n)) return -EFAULT;
  return static_cast<int>(n);
}

}  // namespace

EventDevice::EventDevice(const InputDeviceProfile& description) : d_(description) {
  for (const InputAxis& a : d_.abs) abs_values_[a.code] = a.code == ABS_MT_TRACKING_ID ? -1 : 0;
}

bool EventDevice::has_key(int code) const {
  return std::find(d_.keys.begin(), d_.keys.end(), code) != d_.keys.end();
}
bool EventDevice::has_rel(int code) const { return std::find(d_.rel.begin(), d_.rel.end(), code) != d_.rel.end(); }
const InputAxis* EventDevice::axis(int code) const {
  for (const InputAxis& a : d_.abs) {
    if (a.code == code) return &a;
  }
  return nullptr;
}

int32_t& EventDevice::abs_value(int code) {
  if (is_mt_axis(code) && axis(ABS_MT_SLOT)) {
    const int slot = abs_values_[ABS_MT_SLOT];
    auto it = mt_values_.find({slot, code});
    if (it == mt_values_.end()) it = mt_values_.emplace(std::make_pair(slot, code), code == ABS_MT_TRACKING_ID ? -1 : 0).first;
    return it->second;
  }
  return abs_values_[code];
}

int EventDevice::emit(const std::vector<InputEventSpec>& events) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<InputEventSpec> passed;
  for (const InputEventSpec& e : events) {
    bool keep = false;
    switch (e.type) {
      case EV_KEY:
        if (has_key(e.code)) {
          const bool down = e.value != 0;
          keep = e.value == 2 ? keys_down_.count(e.code) > 0 : down != (keys_down_.count(e.code) > 0);
          if (keep && e.value != 2) {
            if (down) keys_down_.insert(e.code);
            else keys_down_.erase(e.code);
          }
        }
        break;
      case EV_REL:
        keep = has_rel(e.code) && e.value != 0;
        break;
      case EV_ABS:
        if (const InputAxis* a = axis(e.code)) {
          int32_t v = e.code == ABS_MT_TRACKING_ID ? e.value : std::clamp(e.value, a->minimum, a->maximum);
          int32_t& current = abs_value(e.code);
          keep = current != v;
          current = v;
          if (keep) passed.push_back({e.type, e.code, v});
          if (keep && e.code == ABS_MT_TRACKING_ID && v >= 0) {
            // A new contact reports its position even where the slot's
            // last contact ended (simplified: the input core would filter).
            const int slot = abs_values_[ABS_MT_SLOT];
            for (auto it = mt_values_.begin(); it != mt_values_.end();) {
              if (it->first.first == slot && it->first.second != ABS_MT_TRACKING_ID) it = mt_values_.erase(it);
              else ++it;
            }
          }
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
      abs_value(e.code) = v;
      passed.push_back({e.type, e.code, v});
    } else if (e.type == EV_MSC) {
      passed.push_back(e);
    }
  }
  return send_frame_locked(passed);
}

int EventDevice::send_frame_locked(const std::vector<InputEventSpec>& passed) {
  if (passed.empty()) return 0;
  timeval now{};
  gettimeofday(&now, nullptr);
  std::vector<input_event> records;
  for (const InputEventSpec& e : passed) {
    input_event r{};
    r.time = now;
    r.type = e.type;
    r.code = e.code;
    r.value = e.value;
    records.push_back(r);
  }
  input_event syn{};
  syn.time = now;
  syn.type = EV_SYN;
  syn.code = SYN_REPORT;
  records.push_back(syn);
  for (auto& [id, connection] : clients_) connection->send(records.data(), records.size() * sizeof(input_event));
  history_.push_back(passed);
  return static_cast<int>(passed.size());
}

int EventDevice::clients() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(clients_.size());
}

std::vector<std::vector<InputEventSpec>> EventDevice::history() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return history_;
}

void EventDevice::on_open(BridgeConnection& connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  clients_[connection.id()] = &connection;
}

void EventDevice::on_close(BridgeConnection& connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  clients_.erase(connection.id());
}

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
        max = EV_MAX;
        break;
      case EV_KEY: codes = d_.keys; max = KEY_MAX; break;
      case EV_REL: codes = d_.rel; max = REL_MAX; break;
      case EV_ABS: codes = abs_codes; max = ABS_MAX; break;
      case EV_SW: codes = d_.switches; max = SW_MAX; break;
      case EV_MSC: max = MSC_MAX; break;
      case EV_LED: max = LED_MAX; break;
      case EV_SND: max = SND_MAX; break;
      case EV_FF: max = FF_MAX; break;
      default: return -EINVAL;
    }
    std::vector<uint8_t> bits = bits_of(codes, max);
    return answer_bytes(call, bits.data(), bits.size(), size);
  }
  if (nr >= _IOC_NR(EVIOCGABS(0)) && nr < _IOC_NR(EVIOCGABS(0)) + ABS_MAX + 1) {
    if (d_.abs.empty()) return -EINVAL;
    const int code = static_cast<int>(nr - _IOC_NR(EVIOCGABS(0)));
    input_absinfo info{};
    if (const InputAxis* a = axis(code)) {
      info.value = abs_value(code);
      info.minimum = a->minimum;
      info.maximum = a->maximum;
      info.fuzz = a->fuzz;
      info.flat = a->flat;
      info.resolution = a->resolution;
    }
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
    std::string path = phone.host_path("/dev/input/event" + std::to_string(i));
    if (!phone.bridge.add_node(path, device, error)) return false;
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

void InputDevices::detach() {
  if (bridge_) {
    for (const std::string& path : paths_) bridge_->remove_node(path);
  }
  paths_.clear();
}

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
  if (screen_size <= 0 || range <= 0) return axis.minimum;
  const int64_t v = axis.minimum + (int64_t{pixel} * range + screen_size - 1) / screen_size;
  return static_cast<int32_t>(std::clamp<int64_t>(v, axis.minimum, axis.maximum));
}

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
  const int max_slot = slots ? slots->maximum : 0;
  if (slot < 0 || slot > max_slot) {
    *error = "slot " + std::to_string(slot) + " is not one of the panel's (0.." + std::to_string(max_slot) + ")";
    return false;
  }
  std::lock_guard<std::mutex> lock(touch_mutex_);
  const bool in_contact = tracking_ids_.count(slot) > 0;
  if (!down && !in_contact) {
    *error = "slot " + std::to_string(slot) + " is not touching (touch down first)";
    return false;
  }
  std::vector<InputEventSpec> ev;
  if (slots) ev.push_back({EV_ABS, ABS_MT_SLOT, slot});
  if (down && !in_contact) {
    if (d->axis(ABS_MT_TRACKING_ID)) {
      const InputAxis* t = d->axis(ABS_MT_TRACKING_ID);
      int32_t id = next_tracking_id_++;
      if (t->maximum > 0) id %= t->maximum + 1;
      ev.push_back({EV_ABS, ABS_MT_TRACKING_ID, id});
      tracking_ids_[slot] = id;
    } else {
      tracking_ids_[slot] = 0;
    }
  }
  const InputAxis* ax = d->axis(mt ? ABS_MT_POSITION_X : ABS_X);
  const InputAxis* ay = d->axis(mt ? ABS_MT_POSITION_Y : ABS_Y);
  ev.push_back({EV_ABS, static_cast<uint16_t>(ax->code), scale(x, screen_width_, *ax)});
  ev.push_back({EV_ABS, static_cast<uint16_t>(ay->code), scale(y, screen_height_, *ay)});
  if (down && !in_contact) {
    for (int code : {ABS_MT_TOUCH_MAJOR, ABS_MT_PRESSURE, ABS_PRESSURE}) {
      if (const InputAxis* a = d->axis(code)) ev.push_back({EV_ABS, static_cast<uint16_t>(code), (a->minimum + a->maximum + 1) / 2});
    }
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
  tracking_ids_.erase(slot);
  std::vector<InputEventSpec> ev;
  if (d->axis(ABS_MT_SLOT)) ev.push_back({EV_ABS, ABS_MT_SLOT, slot});
  if (d->axis(ABS_MT_TRACKING_ID)) ev.push_back({EV_ABS, ABS_MT_TRACKING_ID, -1});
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
  d->emit({{EV_REL, REL_Y, dy}});
  return true;
}

}  // namespace vphone
