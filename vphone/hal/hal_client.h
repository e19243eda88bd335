// The phone's side of a hardware module's requests to vphone (see
// hal_service.h): one formatted request line, one reply line.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "service_client.h"

namespace vphone_hal {

// Sends the formatted request to the socket at `path` and copies the reply
// line into `reply`. Returns the reply's length, or -1 when vphone cannot be
// reached, the request does not fit, or no reply comes.
[[gnu::format(printf, 4, 5)]] inline int request(const char* path, char* reply, size_t reply_size,
                                                  const char* fmt, ...) {
  char line[256];
  va_list args;
  va_start(args, fmt);
  int n = std::vsnprintf(line, sizeof line - 1, fmt, args);
  va_end(args);
  if (n < 0 || static_cast<size_t>(n) >= sizeof line - 1) return -1;
  line[n] = '\n';
  line[n + 1] = '\0';
  return vphone_client::request_line(path, line, reply, reply_size);
}

}  // namespace vphone_hal
