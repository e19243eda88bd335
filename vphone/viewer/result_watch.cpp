// The result files' watch: see result_watch.h.
#include "result_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace vphone {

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
    thread_.join();
  }
  if (inotify_fd_ >= 0) close(inotify_fd_);
  if (stop_fd_ >= 0) close(stop_fd_);
}

void ResultWatch::follow(const std::string& dir) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (inotify_fd_ < 0) return;
  if (watch_ >= 0) inotify_rm_watch(inotify_fd_, watch_);
  watch_ = -1;
  if (dir.empty()) return;
  watch_ = inotify_add_watch(inotify_fd_, dir.c_str(),
                             IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ONLYDIR | IN_DONT_FOLLOW);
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
    for (;;) {
      ssize_t n = read(inotify_fd_, buf, sizeof buf);
      if (n <= 0) break;
      for (char* p = buf; p < buf + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(p);
        // Events of a watch just removed (a new phone) are not the new phone's.
        std::lock_guard<std::mutex> lock(mutex_);
        if (e->wd == watch_ && !(e->mask & IN_IGNORED)) any = true;
        p += sizeof(inotify_event) + e->len;
      }
    }
    if (any && changed_) changed_();
  }
}

}  // namespace vphone
