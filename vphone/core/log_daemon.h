// The phone's log daemon. Programs in the phone write lines to
// /dev/socket/logdw (see platform/vphone/wire.h); logcat reads them from
// /dev/socket/logdr. vphone keeps every line of the phone's life, across
// reboots, for scenarios and the viewer; logcat inside the phone sees the
// lines of the current boot only, as on a phone whose log buffer starts
// empty at each boot.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vphone {

struct LogLine {
  int64_t sec = 0;   // CLOCK_REALTIME
  int32_t nsec = 0;
  int pid = 0;
  int tid = 0;
  int priority = 0;  // android_LogPriority
  std::string tag;
  std::string text;  // as written (trailing newline kept)
};

// "12-20 20:33:04.123  1234  1240 D FACTORY : text", one output line per
// line of the text, as logcat -v threadtime prints it.
std::string format_threadtime(const LogLine& line);

class LogDaemon {
 public:
  LogDaemon();
  ~LogDaemon();
  LogDaemon(const LogDaemon&) = delete;
  LogDaemon& operator=(const LogDaemon&) = delete;

  // Binds logdw and logdr in `socket_dir` (the phone's /dev/socket on the
  // host) and serves them on threads of its own.
  bool start(const std::string& socket_dir, std::string* error);
  void stop();

  // Adds a line from vphone itself (recovery, kernel messages), stamped now.
  void add(int priority, const std::string& tag, const std::string& text);
  // Starts a new boot: logcat readers that connect from now on see only
  // the lines added after this point.
  void new_boot();

  size_t size() const;
  // Lines [from, size()).
  std::vector<LogLine> lines(size_t from = 0) const;
  // Waits until a line at index >= from satisfies `match`; returns its
  // index, or -1 on time-out.
  long wait_for(const std::function<bool(const LogLine&)>& match, size_t from,
                std::chrono::milliseconds timeout) const;
  // Calls `fn` for every new line (on the daemon's thread). Returns an id.
  int subscribe(std::function<void(const LogLine&)> fn);
  void unsubscribe(int id);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vphone
