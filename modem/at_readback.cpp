// The reader of a modem readback port. The modem writes unsolicited text to
// its two readback ports and stalls when nobody reads them, so each gets a
// thread that reads and throws the bytes away for the life of the program.
// Nothing read there is interpreted.
#include <pthread.h>
#include <unistd.h>

#include <cstring>

#include "base/log.h"
#include "modem/modem.h"

enum : int { kSiteReadbackRead = 4121 };

void* test_channel_init(void* fd_ref) {
  pthread_detach(pthread_self());
  const int fd = fd_ref != nullptr ? *static_cast<const int*>(fd_ref) : -1;
  char buffer[kAtLineBufferSize];
  for (;;) {
    std::memset(buffer, 0, sizeof buffer);
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      // A port that failed to open (descriptor -1) or went away: say so once
      // a second instead of spinning.
      FT_LOGE(kSiteReadbackRead, "mmitest [fp:%d] read stty_lte0 length error", fd);
      sleep(1);
    }
  }
  return nullptr;
}
