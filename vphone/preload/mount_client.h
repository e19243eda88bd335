// The phone's side of the mount service (mount_wire.h), shared by the
// preload's mount(2) and /system/bin/mount. libc only.
#pragma once

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "mount_wire.h"

namespace vphone {

// Asks the service for one mount. Returns 0, an errno of the mount, or -1
// when there is no service to ask (a program run outside a phone).
inline int mount_service_request(const char* source, const char* target, const char* type,
                                 unsigned long flags, const char* data) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  strncpy(addr.sun_path, kMountSocketPath, sizeof addr.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  char number[24];
  snprintf(number, sizeof number, "%lu", flags);
  const char* fields[5] = {source ? source : "", target ? target : "", type ? type : "", number,
                           data ? data : ""};
  bool sent = true;
  for (const char* field : fields) {
    size_t length = strlen(field) + 1;  // with its NUL
    const char* at = field;
    while (sent && length > 0) {
      ssize_t n = send(fd, at, length, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) sent = false;
      else {
        at += n;
        length -= static_cast<size_t>(n);
      }
    }
  }
  shutdown(fd, SHUT_WR);
  char reply[16] = {0};
  size_t got = 0;
  while (sent && got + 1 < sizeof reply) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) break;
    ssize_t n = read(fd, reply + got, sizeof reply - 1 - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  if (got == 0 || reply[0] < '0' || reply[0] > '9') return EIO;
  return atoi(reply);
}

}  // namespace vphone
