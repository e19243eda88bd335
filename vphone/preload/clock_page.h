// The wall clock the phone's program reads, shared between vphone's clock
// model (devices/rtc.cpp) and the preload (clock.cpp): one page in the
// phone's /dev that vphone writes and the preload maps read-only.
//
// The simulated wall time is anchor_wall_ns + (host CLOCK_MONOTONIC now -
// anchor_mono_ns) * rate_micro / 1000000: a clock that runs at the
// model's rate from the moment it was last set. vphone changes the page
// under a sequence count (odd while it writes), readers retry until they
// see the same even count before and after their copy.
#pragma once

#include <stdint.h>

namespace vphone {

struct ClockPage {
  uint32_t magic;           // kClockMagic once the page is set up
  uint32_t seq;             // odd while vphone writes the fields below
  int64_t anchor_wall_ns;   // simulated wall time at the anchor
  int64_t anchor_mono_ns;   // the host's monotonic time at the anchor
  int64_t rate_micro;       // simulated seconds per real second, in millionths
};

constexpr uint32_t kClockMagic = 0x4b4c4356;  // "VCLK"
// The page's path in the phone.
constexpr const char* kClockPagePath = "/dev/.vphone-clock";

// `since_ns` nanoseconds of host time at the page's rate: since_ns *
// rate_micro / 1000000, truncated toward zero. In 64-bit arithmetic only,
// as the phone's 32-bit processor has no wider integers: the whole
// millions and the rest are scaled apart (both have the sign of since_ns,
// so the two truncations are the one of the exact product).
inline int64_t scaled_ns(int64_t since_ns, int64_t rate_micro) {
  const int64_t whole = since_ns / 1000000;
  const int64_t rest = since_ns % 1000000;
  return whole * rate_micro + rest * rate_micro / 1000000;
}

}  // namespace vphone
