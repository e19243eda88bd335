// The status LED, the backlights and the vibrator (see indicators.h).
#include "indicators.h"

#include <climits>
#include <cerrno>

#include "sysfs.h"

namespace vphone {

namespace {

// These paths start below the sysfs mount point, so they have no "/sys" in front.
constexpr const char* kLcdDir = "/class/backlight/zelk_backlight";
constexpr const char* kKeyDir = "/class/leds/keyboard-backlight";
constexpr const char* kVibratorDir = "/class/timed_output/vibrator";

// The longest number a level may have; kstrtoul refuses what overflows.
constexpr size_t kMaxDigits = 9;

}  // namespace

// Takes off one newline at most, then checks length and characters before converting: "7\n" gives
// 7, while "\n", " 3" and the ten digits of "1234567890" are refused. The checks must stay ahead
// of std::stol, which would skip a leading space and throw on an overflow. `out` is left alone on
// failure.
bool parse_sysfs_level(const std::string& bytes, long* out) {
  std::string digits = bytes;
  if (!digits.empty() && digits.back() == '\n') digits.pop_back();
  if (digits.empty() || digits.size() > kMaxDigits) return false;
  if (digits.find_first_not_of("0123456789") != std::string::npos) return false;
  *out = std::stol(digits);
  return true;
}

// Destroying a std::thread that is still joinable ends the process, so the timer has to be joined
// here if detach() was not called before.
Indicators::~Indicators() { detach(); }

bool Indicators::attach(PhoneContext& phone, std::string* error) {
  return start(phone.profile.section<IndicatorsProfile>(), phone.state, phone.sysfs, error);
}

// Declares each state key before the attribute that shows it, so a read finds the key. With a
// vibrator in the profile this must not be called again before detach(): assigning to a running
// std::thread ends the process.
bool Indicators::start(const IndicatorsProfile& p, StateTree& state, SysFs& sysfs,
                       std::string* error) {
  state_ = &state;
  vibrator_max_ms_ = p.vibrator_max_ms;
  // Returns false so that a caller can report and leave in one statement.
  auto fail = [error](const std::string& path) {
    *error = "indicators: cannot declare " + path;
    return false;
  };
  // A writable attribute's mode and store, or those the profile's refusal
  // makes of them.
  const unsigned mode = p.refuse_writes == "EACCES" ? 0444 : 0644;
  // For "EACCES" the attribute gets an empty store along with mode 0444; for "EIO" the real store
  // is replaced, so a refused write does not reach the state tree. `p` is held by reference only
  // while start() runs.
  auto store = [&p](SysFs::Store accept) -> SysFs::Store {
    if (p.refuse_writes == "EACCES") return {};
    if (p.refuse_writes == "EIO") return [](const std::string&) { return -EIO; };
    return accept;
  };

  for (const std::string& colour : p.leds) {
    const std::string dir = "/class/leds/" + colour;
    const std::string key = "led." + colour;
    const int max = p.led_max;
    state_->declare(key, "0", KeyType::integer(0, max).output());
    // The callbacks outlive this loop and the profile, so they copy key, colour and max; they also
    // keep `this`, so the model must live as long as the attributes can be used.
    if (!sysfs.add_attribute(dir + "/brightness", mode, [this, key] { return state_->get(key) + "\n"; },
                             store([this, colour, max](const std::string& b) { return store_led(colour, max, b); })) ||
        !sysfs.add_value(dir + "/max_brightness", 0444, std::to_string(max) + "\n")) {
      return fail(dir);
    }
  }
  // Without LEDs the led.color key is not declared at all.
  if (!p.leds.empty()) update_led_color();

  struct Backlight {
    bool present;
    const char* dir;
    const char* key;
    int max;
    int initial;
  };
  // The display starts lit, the key backlight off.
  const Backlight backlights[] = {
      {p.lcd_backlight, kLcdDir, "backlight.lcd", p.lcd_backlight_max, p.lcd_backlight_max},
      {p.key_backlight, kKeyDir, "backlight.key", p.key_backlight_max, 0},
  };
  for (const Backlight& b : backlights) {
    // An absent backlight gets neither files nor a state key.
    if (!b.present) continue;
    const std::string key = b.key;
    const int max = b.max;
    state_->declare(key, std::to_string(b.initial), KeyType::integer(0, max).output());
    if (!sysfs.add_attribute(std::string(b.dir) + "/brightness", mode,
                             [this, key] { return state_->get(key) + "\n"; },
                             store([this, key, max](const std::string& bytes) { return store_backlight(key, max, bytes); })) ||
        !sysfs.add_value(std::string(b.dir) + "/max_brightness", 0444, std::to_string(max) + "\n")) {
      return fail(b.dir);
    }
  }

  if (p.vibrator) {
    state_->declare("vibrator.enable", "0", KeyType::integer(INT_MIN, INT_MAX).output());
    state_->declare("vibrator.running", "0", KeyType::flag().output());
    if (!sysfs.add_attribute(std::string(kVibratorDir) + "/enable", mode, [this] { return show_vibrator(); },
                             store([this](const std::string& bytes) { return store_vibrator(bytes); }))) {
      return fail(kVibratorDir);
    }
    // Reset before the thread starts, as an earlier detach() leaves it true and the timer would
    // return at once.
    stopping_ = false;
    timer_ = std::thread([this] { vibrator_timer(); });
  }
  return true;
}

void Indicators::on_boot() {
  // A reboot stops the motor; lights keep what they were set to, as the
  // drivers keep their registers over a restart of user space.
  if (!state_ || !state_->has("vibrator.running")) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Clearing the flag and waking the timer makes it drop the old deadline and wait for a new
    // request.
    vibrating_ = false;
    changed_.notify_all();
  }
  // Called after the lock is released: this class does not hold mutex_ while it calls the state
  // tree.
  set_running("0");
}

// Can be called repeatedly, and without a vibrator: the join is skipped when no thread is running.
// The flag is set under mutex_ so that the timer cannot miss it between its check and its wait.
void Indicators::detach() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  if (timer_.joinable()) timer_.join();
}

// Clamps instead of refusing: with a maximum of 255, "999" is stored as 255. The return value is
// the whole length written, newline included, or a negative errno.
int Indicators::store_led(const std::string& colour, int max, const std::string& bytes) {
  long level = 0;
  if (!parse_sysfs_level(bytes, &level)) return -EINVAL;
  if (level > max) level = max;
  state_->set("led." + colour, std::to_string(level), nullptr);
  // Must follow the set above, because the colour is built from the levels in the state tree.
  update_led_color();
  return static_cast<int>(bytes.size());
}

// Joins the three levels in fixed order, whatever order the profile lists them in, and counts an
// absent colour as 0: a lone red at 3 gives "3,0,0". The first call declares the key; later calls
// write only a changed colour.
void Indicators::update_led_color() {
  std::string rgb;
  for (const char* colour : {"red", "green", "blue"}) {
    const std::string key = std::string("led.") + colour;
    rgb += (rgb.empty() ? "" : ",") + (state_->has(key) ? state_->get(key) : std::string("0"));
  }
  if (!state_->has("led.color")) {
    state_->declare("led.color", rgb, KeyType::numbers(3).output());
  } else if (state_->get("led.color") != rgb) {
    state_->set("led.color", rgb, nullptr);
  }
}

int Indicators::store_backlight(const std::string& key, int max, const std::string& bytes) {
  long level = 0;
  // Unlike an LED, a level above the maximum is an error: 256 with a maximum of 255 leaves the
  // state as it was.
  if (!parse_sysfs_level(bytes, &level) || level > max) return -EINVAL;
  state_->set(key, std::to_string(level), nullptr);
  return static_cast<int>(bytes.size());
}

int Indicators::store_vibrator(const std::string& bytes) {
  // The timed-output class reads a signed number.
  std::string text = bytes;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  // The sign is cut off before parsing, since parse_sysfs_level takes digits only. "-5" is thus
  // accepted and becomes 0, a stop, while "-" leaves no digits and is refused.
  bool negative = !text.empty() && text[0] == '-';
  long ms = 0;
  if (!parse_sysfs_level(negative ? text.substr(1) : text, &ms)) return -EINVAL;
  if (negative) ms = 0;
  if (ms > vibrator_max_ms_) ms = vibrator_max_ms_;
  state_->set("vibrator.enable", std::to_string(ms), nullptr);
  // Running is set before the timer is armed, so that its end can never
  // come first.
  if (ms > 0) set_running("1");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    vibrating_ = ms > 0;
    vibrate_until_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Wakes the timer, which may be sleeping without a deadline or towards an older one.
    changed_.notify_all();
  }
  if (ms <= 0) set_running("0");
  return static_cast<int>(bytes.size());
}

// Skips a value that is already set, so a new request during a vibration does not write a second
// "1".
void Indicators::set_running(const char* value) {
  if (state_->get("vibrator.running") != value) state_->set("vibrator.running", value, nullptr);
}

std::string Indicators::show_vibrator() {
  std::lock_guard<std::mutex> lock(mutex_);
  long long left = 0;
  if (vibrating_) {
    auto now = std::chrono::steady_clock::now();
    // A deadline that has passed reads as 0 even if the timer has not yet cleared vibrating_.
    if (vibrate_until_ > now) {
      left = std::chrono::duration_cast<std::chrono::milliseconds>(vibrate_until_ - now).count();
    }
  }
  return std::to_string(left) + "\n";
}

// Ends each vibration when its time is up.
void Indicators::vibrator_timer() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (!vibrating_) {
      changed_.wait(lock);
      continue;
    }
    // Any wake before the deadline means the request may have changed, so the loop starts over
    // with the current values.
    if (changed_.wait_until(lock, vibrate_until_) != std::cv_status::timeout) continue;
    // A store can move the deadline while the timed-out wait is taking the mutex back; the check
    // keeps a stale timeout from ending the newer vibration.
    if (!vibrating_ || std::chrono::steady_clock::now() < vibrate_until_) continue;
    vibrating_ = false;
    lock.unlock();
    set_running("0");
    lock.lock();
  }
}

}  // namespace vphone
