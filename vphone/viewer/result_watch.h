// Tells the viewer's pages when a result file changes: a thread that
// sleeps on inotify for the phone's /productinfo directory and calls back
// when a file in it was written, moved in or removed. It waits on the
// kernel only, never on a timer. The directory is the program's: it is
// reached through the phone root and watched by its descriptor, so a link
// planted on the way cannot point the watch at a host directory.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "phone_root.h"

namespace vphone {

class ResultWatch {
 public:
  // `changed` runs on the watch's thread.
  explicit ResultWatch(std::function<void()> changed);
  ~ResultWatch();
  ResultWatch(const ResultWatch&) = delete;
  ResultWatch& operator=(const ResultWatch&) = delete;

  // Watches the phone's directory `phone_dir` below `root` from now (a root
  // that is not ok(): nothing). A directory that is missing is not
  // watched; a link on the way or in its place is refused: false with
  // `error` saying so, and nothing watched.
  bool follow(const PhoneRoot& root, const std::string& phone_dir, std::string* error);

 private:
  void run();

  std::function<void()> changed_;
  std::mutex mutex_;
  int inotify_fd_ = -1;
  int stop_fd_ = -1;
  int watch_ = -1;
  std::thread thread_;
};

}  // namespace vphone
