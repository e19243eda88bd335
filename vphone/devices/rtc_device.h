// The phone's wall clock, as the program reads it with time(),
// gettimeofday() and clock_gettime(CLOCK_REALTIME).
//
// Mimics the system clock that the kernel keeps from the real-time clock
// chip. Faithful: the clock goes on across reboots of the program, and a
// step or a change of rate shows at the very next read, in every thread.
// Simplified: there is no /dev/rtc0 and no settimeofday(); the clock is
// the host's wall clock at attach, then runs at `rtc.rate` (simulated
// seconds per real second: 1 normal, 0 stopped, 2 twice as fast) and
// jumps when `rtc.offset` (seconds added to it) changes. The program's
// monotonic clocks are the host's and never stop.
//
// The clock is a page in the phone's /dev (preload/clock_page.h) that the
// preload maps into the program.
#pragma once

#include <mutex>
#include <string>

#include "device.h"

namespace vphone {

class Rtc : public Device {
 public:
  Rtc() = default;
  ~Rtc() override;
  bool attach(PhoneContext& phone, std::string* error) override;
  void detach() override;

  // Maps the page at `host_file` (created) and starts the clock at the
  // host's time with `rate` and `offset_s`; for tests without a phone.
  bool start(const PhoneRoot& root, const std::string& phone_file, double rate, double offset_s,
             std::string* error);
  // The simulated wall time now, in nanoseconds since the epoch.
  long long now_ns() const;
  void set_rate(double rate);
  void set_offset(double offset_s);

 private:
  void write_anchor(long long wall_ns, long long mono_ns, double rate);

  StateTree* state_ = nullptr;
  int watch_id_ = 0;
  mutable std::mutex mutex_;
  void* page_ = nullptr;
  double rate_ = 1.0;
  double offset_s_ = 0.0;
};

// "1", "0.5", "2": a rate from 0 to 1000; false for anything else.
bool parse_clock_rate(const std::string& text, double* out);
// Seconds, may be negative or fractional, within about a century.
bool parse_clock_offset(const std::string& text, double* out);

}  // namespace vphone
