// Small helpers for the services' Unix sockets in the phone's /dev/socket.
#pragma once

#include <string>

namespace vphone {

// Creates `dir` when missing (one level; its parent must exist).
bool ensure_socket_dir(const std::string& dir, std::string* error);

// Binds a non-blocking, close-on-exec Unix socket of `type` (SOCK_STREAM
// or SOCK_DGRAM) at `path`, mode `mode`, listening when it is a stream.
// A socket file already at `path` (left by an earlier run) is replaced;
// any other kind of file is left alone and the call fails. Returns the
// descriptor, or -1 with `error` set.
int bind_unix_socket(const std::string& path, int type, unsigned mode, std::string* error);

// A descriptor that poll() sees readable once wake() has been called: how
// a service thread blocked in poll() is told to stop.
class Waker {
 public:
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void wake();
  void clear();

 private:
  int fd_ = -1;
};

}  // namespace vphone
