// The result files' watch: see result_watch.h.
#include "result_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace vphone {

// One thread sleeps in poll on an inotify descriptor and a stop descriptor, and calls changed_
// after events of the current watch. follow() may be called from another thread to swap the watch;
// mutex_ guards watch_ between the two. The thread starts only when both descriptors could be
// made, and the destructor wakes and joins it.
ResultWatch::ResultWatch(std::function<void()> changed) : changed_(std::move(changed)) {
  inotify_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  stop_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (inotify_fd_ >= 0 && stop_fd_ >= 0) thread_ = std::thread([this] { run(); });
}

ResultWatch::~ResultWatch() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    ssize_t n = write(stop_fd_, &one, sizeof one);
    (void)n;
    // The thread uses both descriptors, so it must have ended before they are closed.
    thread_.join();
  }
  if (inotify_fd_ >= 0) close(inotify_fd_);
  if (stop_fd_ >= 0) close(stop_fd_);
}

bool ResultWatch::follow(const PhoneRoot& root, const std::string& phone_dir, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (inotify_fd_ < 0) return true;
  if (watch_ >= 0) inotify_rm_watch(inotify_fd_, watch_);
  // Cleared first, so that each early return below leaves nothing watched.
  watch_ = -1;
  if (!root.ok()) return true;
  std::string why;
  int dir = root.open_dir(phone_dir, false, &why);
  if (dir < 0 && errno == ENOENT) return true;
  if (dir < 0) {
    if (error) *error = why;
    return false;
  }
  // The descriptor's own entry in /proc names the directory it holds:
  // inotify follows that and nothing else.
  const std::string by_descriptor = "/proc/self/fd/" + std::to_string(dir);
  watch_ = inotify_add_watch(inotify_fd_, by_descriptor.c_str(),
                             IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ONLYDIR);
  // Saved before close(), which may overwrite errno.
  int err = errno;
  close(dir);
  if (watch_ < 0) {
    if (error) *error = phone_dir + ": cannot be watched: " + std::strerror(err);
    return false;
  }
  return true;
}

void ResultWatch::run() {
  alignas(inotify_event) char buf[4096];
  for (;;) {
    pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    bool any = false;
    // Reads until the non-blocking descriptor is empty, so a burst of events leads to one
    // callback.
    for (;;) {
      ssize_t n = read(inotify_fd_, buf, sizeof buf);
      if (n <= 0) break;
      for (char* p = buf; p < buf + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(p);
        // Events of a watch just removed (a new phone) are not the new phone's.
        std::lock_guard<std::mutex> lock(mutex_);
        // Removing a watch queues IN_IGNORED, which tells of no file change.
        if (e->wd == watch_ && !(e->mask & IN_IGNORED)) any = true;
        // Records vary in length: a fixed header, then len bytes of padded name.
        p += sizeof(inotify_event) + e->len;
      }
    }
    // mutex_ is released by now, so the callback may itself call follow().
    if (any && changed_) changed_();
  }
}

}  // namespace vphone
