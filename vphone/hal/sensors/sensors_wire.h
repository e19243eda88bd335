// What the sensors module in the phone and vphone's sensor service say to
// each other over the Unix socket /dev/socket/vphone_sensors. Each
// connection names its part in its first line:
//
//   "list\n"  vphone answers "mode MODE\n", one line
//             "sensor HANDLE TYPE MIN_DELAY_US NAME\n" per listed sensor,
//             then "end\n", and closes.
//   "ctl\n"   then requests "activate HANDLE 0|1\n" and "delay HANDLE NS\n",
//             each answered by one line holding the call's result.
//   "data\n"  vphone sends a Sample record for every sample of an active
//             sensor, at its period, for as long as the connection lasts.
//
// Both ends are built for the same workstation, so the record is sent as
// it lies in memory.
#pragma once

#include <stdint.h>

namespace vphone_sensors {

inline constexpr const char* kSocket = "/dev/socket/vphone_sensors";

struct Sample {
  int32_t handle;
  int32_t type;
  int64_t timestamp_ns;
  float values[3];
  int32_t reserved;
};
static_assert(sizeof(Sample) == 32, "one sample record is 32 bytes");

// The module's behaviour, as the profile's [sensors] module key says.
// "present" is a healthy module; "open-fails": the poll device does not
// open; "poll-fails": every poll fails; "hostile": poll claims more records
// than it was asked for and samples carry non-numbers and huge values.
inline constexpr int kMaxSensors = 32;
inline constexpr int kMaxNameLength = 255;

}  // namespace vphone_sensors
