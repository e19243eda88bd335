// Tells the viewer's pages when a result file changes: a thread that
// sleeps on inotify for the phone's /productinfo directory (its host side
// in the state directory) and calls back when a file in it was written,
// moved in or removed. It waits on the kernel only, never on a timer.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vphone {

class ResultWatch {
 public:
  // `changed` runs on the watch's thread.
  explicit ResultWatch(std::function<void()> changed);
  ~ResultWatch();
  ResultWatch(const ResultWatch&) = delete;
  ResultWatch& operator=(const ResultWatch&) = delete;

  // Watches `dir` from now ("" : nothing). A link in its place is not
  // followed; a directory that is missing is not watched.
  void follow(const std::string& dir);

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
