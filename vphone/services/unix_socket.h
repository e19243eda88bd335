// Waking the services' poll loops. (Their sockets are bound with
// PhoneRoot::bind_socket.)
#pragma once

#include <string>

namespace vphone {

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
