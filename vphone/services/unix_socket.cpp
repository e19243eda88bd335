// Binding the services' sockets, and waking their poll loops.
#include "unix_socket.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace vphone {

bool ensure_socket_dir(const std::string& dir, std::string* error) {
  if (mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST) {
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    if (error) *error = dir + ": not a directory";
    return false;
  }
  if (error) *error = dir + ": " + std::strerror(errno);
  return false;
}

int bind_unix_socket(const std::string& path, int type, unsigned mode, std::string* error) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    if (error) *error = path + ": socket path too long";
    return -1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      if (error) *error = path + ": exists and is not a socket";
      return -1;
    }
    unlink(path.c_str());
  }

  int fd = socket(AF_UNIX, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error) *error = path + ": socket: " + std::strerror(errno);
    return -1;
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      chmod(path.c_str(), mode) != 0 || (type == SOCK_STREAM && listen(fd, 64) != 0)) {
    if (error) *error = path + ": " + std::strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

Waker::Waker() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Waker::~Waker() {
  if (fd_ >= 0) close(fd_);
}

void Waker::wake() {
  uint64_t one = 1;
  ssize_t n = write(fd_, &one, sizeof one);
  (void)n;  // a full counter is still readable, which is all that matters
}

void Waker::clear() {
  uint64_t value;
  ssize_t n = read(fd_, &value, sizeof value);
  (void)n;
}

}  // namespace vphone
