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

}  // namespace vphone
