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

// The same for a reply of many lines that ends with an empty one: `line`
// is called with each line before it, without its newline (a line longer
// than 255 bytes is cut there). Returns how many lines there were, or -1
// with errno set when the service cannot be reached or closes before the
// empty line.
int request_lines(const char* path, const char* request, void (*line)(const char* text, void* cookie),
                  void* cookie);

}  // namespace vphone_client
