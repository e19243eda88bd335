// One request line to a virtual-phone service over a stream socket in the
// phone's /dev/socket, and its one reply line.
#pragma once

#include <cstddef>

namespace vphone_client {

// Sends `request` (a full line) to the stream socket at `path` and copies
// the reply line, without its newline, into `reply` (always terminated).
// Returns the reply's length, or -1 with errno set when the service cannot
// be reached or closes without a reply.
int request_line(const char* path, const char* request, char* reply, size_t reply_size);

}  // namespace vphone_client
