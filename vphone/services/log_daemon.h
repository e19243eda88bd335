// The phone's log daemon. Programs in the phone write lines to
// /dev/socket/logdw (see platform/vphone/wire.h); logcat reads them from
// /dev/socket/logdr. vphone keeps every line of the phone's life, across
// reboots, for scenarios and the viewer; logcat inside the phone sees the
// lines of the current boot only, as on a phone whose log buffer starts
// empty at each boot.
//
// Memory is bounded: past kMaxLines lines (or kMaxBytes of text) the oldest
// lines are dropped in chunks and a note saying so is added to the log.
// The bound keeps about twenty minutes of a busy phone (a program driven
// through its test screens writes some 2,500 lines a minute) at about 10 MB:
// scenarios and the fault walk read the log as it comes, a screen at a time,
// so nothing they look at is that old.
// Line indexes are absolute: a line keeps its index for the daemon's life,
// also after older lines have been dropped, so size() counts every line
// ever kept and lines(0) may start later than index 0.
//
// Thread-safe. A reader that is slow, stalled or gone costs only its own
// thread: writers and other readers never wait for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "phone_root.h"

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
// line of the text, as logcat -v threadtime prints it (local time). One
// trailing newline of the text ends its last line rather than adding an
// empty one; an empty text still prints one line.
std::string format_threadtime(const LogLine& line);

// logcat's other layouts: "brief" ("D/FACTORY ( 1234): text") and "time"
// (brief after the date and time), one output line per line of the text.
enum class LogFormat { kBrief, kTime, kThreadtime };
std::string format_log_line(const LogLine& line, LogFormat format);

// logcat's filter rules: "TAG:P" shows TAG's lines of priority P
// (V D I W E F S, S silent) and above, "TAG" alone all of them, "*:P" sets
// the priority of every other tag (V unless given).
class LogFilter {
 public:
  // False with a message for a rule that is none.
  bool add(const std::string& rule, std::string* error);
  bool shows(const LogLine& line) const;

 private:
  std::vector<std::pair<std::string, int>> tags_;
  int default_priority_ = 2;  // verbose
};

// The record layout of wire.h (header, tag, terminator, text), as writers
// send it and readers receive it. decode_log_record() refuses a record that
// is short, too long, has the wrong magic, an impossible nanosecond field or
// no tag terminator; the text ends at the record's end or at a NUL.
std::string encode_log_record(const LogLine& line);
bool decode_log_record(const char* data, size_t size, LogLine* out);

class LogDaemon {
 public:
  static constexpr size_t kMaxLines = 50000;
  static constexpr size_t kMaxBytes = 16u << 20;

  // `max_lines` lowers the bound (tests); it is at least 10.
  explicit LogDaemon(size_t max_lines = kMaxLines);
  ~LogDaemon();
  LogDaemon(const LogDaemon&) = delete;
  LogDaemon& operator=(const LogDaemon&) = delete;

  // Binds logdw and logdr in the phone's directory `socket_dir` (created
  // when missing) and serves them on threads of its own. A stale socket
  // left by an earlier run is replaced; any other file of those names is
  // left alone and start() fails.
  bool start(const PhoneRoot& root, const std::string& socket_dir, std::string* error);
  // Closes the sockets and ends every reader. The lines are kept.
  void stop();

  // Adds a line from vphone itself (recovery, kernel messages), stamped now.
  void add(int priority, const std::string& tag, const std::string& text);
  // Starts a new boot: logcat readers that connect from now on see only
  // the lines added after this point.
  void new_boot();

  // Index one past the newest line (see above on absolute indexes).
  size_t size() const;
  // Lines [from, size()) that are still kept.
  std::vector<LogLine> lines(size_t from = 0) const;
  // Waits until a line at index >= from satisfies `match`; returns its
  // index, or -1 on time-out. `match` runs with the log locked and must not
  // call back into the daemon.
  long wait_for(const std::function<bool(const LogLine&)>& match, size_t from,
                std::chrono::milliseconds timeout) const;
  // Calls `fn` for every new line, in order, on the thread that added it
  // (the daemon's writer thread, or the caller of add()). A subscriber may
  // read the log, add lines and (un)subscribe. Returns an id.
  int subscribe(std::function<void(const LogLine&)> fn);
  // After it returns, `id`'s function is not called again (unless called
  // from that function itself, which then finishes its current call).
  void unsubscribe(int id);

  // Datagrams refused as malformed since construction.
  size_t malformed() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vphone
