// The input event reader: every event device present at start-up (up to
// 16, in directory order) merged into one stream of whole kernel event
// records, each handed out with the descriptor of its device.
//
// When several devices are ready the one earliest in the table is served
// first. A device that has gone away (hang-up or error, with nothing left
// to read) would make every poll return at once; it is dropped from the
// table, closed and logged, and the reader waits on the rest.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/log.h"
#include "graphics/graphics.h"

// Records are read whole: 16 bytes on the phone's 32-bit ARM.
static_assert(sizeof(long) != 4 || sizeof(input_event) == 16, "32-bit event record must be 16 bytes");

static pollfd ev_fds[kMaxInputDevices];
static int ev_count = 0;

int ev_init() {
  DIR* dir = opendir("/dev/input");
  if (dir == nullptr) return 0;
  while (dirent* e = readdir(dir)) {
    if (ev_count >= kMaxInputDevices) break;
    if (std::strncmp(e->d_name, "event", 5) != 0) continue;
    int fd = openat(dirfd(dir), e->d_name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ev_fds[ev_count].fd = fd;
    ev_fds[ev_count].events = POLLIN;
    ev_fds[ev_count].revents = 0;
    ++ev_count;
  }
  closedir(dir);
  return 0;
}

int ev_device_count() { return ev_count; }

// Removes entry i, keeping the order of the others.
static void ev_drop(int i, const char* why) {
  FT_LOGE_TEXT("mmitest input device fd %d dropped: %s", ev_fds[i].fd, why);
  close(ev_fds[i].fd);
  for (int j = i; j + 1 < ev_count; ++j) ev_fds[j] = ev_fds[j + 1];
  --ev_count;
}

int ev_get_input(input_event* ev, int dont_wait) {
  while (true) {
    int ready = poll(ev_fds, static_cast<nfds_t>(ev_count), dont_wait ? 0 : -1);
    if (ready > 0) {
      for (int i = 0; i < ev_count; ++i) {
        const short re = ev_fds[i].revents;
        ev_fds[i].revents = 0;
        if (re & POLLIN) {
          input_event got;
          ssize_t n = read(ev_fds[i].fd, &got, sizeof got);
          if (n == static_cast<ssize_t>(sizeof got)) {
            // Clear what is left so a later call polls afresh.
            for (int j = i + 1; j < ev_count; ++j) ev_fds[j].revents = 0;
            *ev = got;
            return ev_fds[i].fd;
          }
          // End of file, or an error on a device that also hung up: it is
          // gone. A short record or a transient error is just skipped.
          if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR && (re & (POLLERR | POLLHUP)))) {
            ev_drop(i, n == 0 ? "end of file" : std::strerror(errno));
            --i;
          }
        } else if (re & (POLLERR | POLLHUP | POLLNVAL)) {
          ev_drop(i, (re & POLLNVAL) ? "not open" : (re & POLLHUP) ? "hang-up" : "error");
          --i;
        }
      }
    }
    if (dont_wait) return -1;
  }
}
