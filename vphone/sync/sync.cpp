// /system/bin/sync on the virtual phone: the shell command the program
// runs to write its files back. Without arguments it flushes the phone's
// own file systems (phone_sync.h); with files it flushes each of them, as
// the toolbox sync does. Exit status 0, or 1 with a message when a named
// file cannot be opened or flushed.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "phone_sync.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    phone_sync();
    return 0;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const int fd = open(argv[i], O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0) {
      std::fprintf(stderr, "sync: %s: %s\n", argv[i], std::strerror(errno));
      status = 1;
    }
    if (fd >= 0) close(fd);
  }
  return status;
}
