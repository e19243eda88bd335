// The requests bridge_probe sends to the test model of bridge_test.cpp.
#pragma once

#include <linux/ioctl.h>
#include <stdint.h>

struct ProbeExchange {
  int32_t in;
  int32_t out;
  char text[16];
};

// Reads the caller's struct, writes out = 2 * in and text "pong:" + text;
// returns 7.
#define PROBE_IOC_EXCHANGE _IOWR('V', 1, struct ProbeExchange)
// Hands over a pipe holding "from model" and stores its number at arg.
#define PROBE_IOC_GET_FD _IOR('V', 2, int)
// Tries to read and to write 4 bytes at arg; returns 1 if the read worked
// plus 2 if the write did.
#define PROBE_IOC_TOUCH _IOWR('V', 3, int32_t)
// Declares only the first of two int32_t: reads it (v), writes 10 * v over
// it, reads it again (r) and then both (r2, s); returns r * 100 + s when
// r == r2, else -1.
#define PROBE_IOC_REREAD _IOWR('V', 6, int32_t)
// Returns the connection's id.
#define PROBE_IOC_ID _IO('V', 4)
// Hands over a pipe, then fails with EIO.
#define PROBE_IOC_GIVE_AND_FAIL _IO('V', 5)
// Not known to the model.
#define PROBE_IOC_UNKNOWN _IO('V', 99)

// What the model sends on the stream: sequence-numbered 24-byte records,
// the size of an input event.
struct ProbeRecord {
  uint64_t seq;
  uint64_t check;  // seq * 3 + 1
  uint64_t pad;
};
constexpr int kProbeRecords = 20000;
