// The phone's indicators as sysfs devices: the status LED's colours
// (/sys/class/leds/red|green|blue), the key backlight
// (/sys/class/leds/keyboard-backlight), the display backlight
// (/sys/class/backlight/zelk_backlight) and the vibrator
// (/sys/class/timed_output/vibrator), each present or absent as the
// profile's [indicators] says.
//
// Mimics the LED class, backlight class and timed-output drivers'
// attributes. Faithful: `brightness` takes decimal text (a trailing newline
// allowed) and refuses anything else with EINVAL; an LED clamps a level
// above max_brightness to it, a backlight refuses it (EINVAL), as the two
// classes do; `max_brightness` is read-only; the vibrator's `enable` takes
// a number of milliseconds (0 or less stops it, longer than the driver's
// limit is cut to it) and reads back the milliseconds left. A profile may
// make every one of these writable attributes refuse writes: each store
// answers EIO, or the attributes are read-only (EACCES on an open for
// writing). Simplified: no triggers, no blinking, no bl_power, no fading.
//
// Every accepted store changes the state tree, whose history is the
// sequence the scenarios check: led.red / led.green / led.blue and
// led.color ("R,G,B" of the three levels), backlight.lcd, backlight.key,
// vibrator.enable (each request) and vibrator.running (1 until the time
// is up).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "device.h"
#include "indicators_profile.h"

namespace vphone {

// A sysfs level as the kernel's kstrtoul reads it: decimal digits with an
// optional final newline. False for anything else.
bool parse_sysfs_level(const std::string& bytes, long* out);

class Indicators : public Device {
 public:
  Indicators() = default;
  ~Indicators() override;
  bool attach(PhoneContext& phone, std::string* error) override;
  // attach() with what the model uses; `state` and `sysfs` must outlive it.
  bool start(const IndicatorsProfile& profile, StateTree& state, SysFs& sysfs,
             std::string* error);
  void on_boot() override;
  void detach() override;

 private:
  int store_led(const std::string& colour, int max, const std::string& bytes);
  int store_backlight(const std::string& key, int max, const std::string& bytes);
  int store_vibrator(const std::string& bytes);
  std::string show_vibrator();
  void set_running(const char* value);
  void update_led_color();
  void vibrator_timer();

  StateTree* state_ = nullptr;
  int vibrator_max_ms_ = 15000;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  bool vibrating_ = false;
  std::chrono::steady_clock::time_point vibrate_until_;
  std::thread timer_;
};

}  // namespace vphone
