// libcutils local sockets for the virtual phone. Abstract names are
// per network namespace; the virtual phone binds the ones it serves inside
// the phone's own namespace, so this is the platform's plain behaviour.
#include <cutils/sockets.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "wire.h"

extern "C" int socket_local_client(const char* name, int namespace_id, int type) {
  if (name == nullptr) {
    errno = EINVAL;
    return -1;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  socklen_t length = 0;
  size_t name_len = std::strlen(name);
  switch (namespace_id) {
    case ANDROID_SOCKET_NAMESPACE_ABSTRACT:
      if (name_len + 1 > sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
      }
      addr.sun_path[0] = '\0';
      std::memcpy(addr.sun_path + 1, name, name_len);
      length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name_len);
      break;
    case ANDROID_SOCKET_NAMESPACE_RESERVED:
    case ANDROID_SOCKET_NAMESPACE_FILESYSTEM: {
      const char* prefix =
          namespace_id == ANDROID_SOCKET_NAMESPACE_RESERVED ? vphone_wire::kReservedSocketDir : "";
      int n = std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s%s", prefix, name);
      if (n < 0 || static_cast<size_t>(n) >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
      }
      length = sizeof addr;
      break;
    }
    default:
      errno = EINVAL;
      return -1;
  }
  int fd = socket(AF_UNIX, type, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}
