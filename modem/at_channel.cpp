// One AT command exchange on a modem port, and the line reader under it.
//
// The modem answers a command with data lines and a final line holding "OK"
// or "ERROR". Each port the program talks to gets a slot here with its own
// line buffer and its own lock: the start-up queries, the SIM test and the
// audio loop commands may use SIM channel 1 from different threads, and a
// shared buffer would hand one caller's reply lines to another.
//
// Failure modes the exchange guards against:
//  - a reply left over by an earlier exchange (one that timed out, or gave up
//    on a reply too long for its buffer): whatever waits on the port when a
//    command is sent is discarded and logged, so a stale "OK" or "ERROR" is
//    never taken as the answer to the new command;
//  - a modem that starts a reply and never ends it: every reply line must
//    arrive within the exchange's time limit, counted afresh for each line;
//  - a port that fails or closes in the middle of a reply: the exchange fails.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "modem/modem.h"

// Call-site numbers of this file's error lines.
enum : int {
  kSiteNullCommand = 4101,
  kSiteWrite = 4102,
  kSiteSelect = 4103,
  kSiteRead = 4104,
  kSitePortTable = 4105,
};

// The program uses at most four ports for exchanges (two SIM channels, the
// emergency-call port, and a port reopened by a later run of that test);
// slots of closed descriptors are taken over by new ones.
static constexpr int kPortSlots = 16;

struct PortState {
  int fd = -1;
  int users = 0;    // callers holding this slot; guarded by port_table_lock
  std::mutex lock;  // one exchange or line read at a time on this port
  // Pending bytes run from `cur` to `end`; buf[end] is always NUL. Lengths
  // are kept explicitly so that a stray NUL byte from the modem cannot make
  // received bytes vanish from the bookkeeping.
  char buf[kAtLineBufferSize + 1] = {};
  int cur = 0;
  int end = 0;
};

static PortState port_table[kPortSlots];
static std::mutex port_table_lock;

enum class ReadStatus { kLine, kError, kEndOfFile, kTimeout };

static bool descriptor_is_open(int fd) {
  int saved = errno;
  bool open = fcntl(fd, F_GETFD) != -1 || errno != EBADF;
  errno = saved;
  return open;
}

static void port_reset(PortState& port) {
  port.cur = 0;
  port.end = 0;
  port.buf[0] = '\0';
}

// Finds the slot of `fd`, or claims a free one. Null when every slot belongs
// to a descriptor that is still open.
static PortState* port_acquire(int fd) {
  std::lock_guard<std::mutex> table(port_table_lock);
  PortState* spare = nullptr;
  for (PortState& port : port_table) {
    if (port.fd == fd) {
      ++port.users;
      return &port;
    }
    if (spare == nullptr && port.users == 0 && (port.fd < 0 || !descriptor_is_open(port.fd))) {
      spare = &port;
    }
  }
  if (spare == nullptr) return nullptr;
  spare->fd = fd;
  spare->users = 1;
  port_reset(*spare);
  return spare;
}

static void port_release(PortState* port) {
  std::lock_guard<std::mutex> table(port_table_lock);
  --port->users;
}

// Holds a port's slot and lock for the length of one exchange or line read.
class PortUse {
 public:
  explicit PortUse(int fd) : port_(fd >= 0 ? port_acquire(fd) : nullptr) {
    if (port_ != nullptr) port_->lock.lock();
  }
  ~PortUse() {
    if (port_ != nullptr) {
      port_->lock.unlock();
      port_release(port_);
    }
  }
  PortUse(const PortUse&) = delete;
  PortUse& operator=(const PortUse&) = delete;
  PortState* get() const { return port_; }

 private:
  PortState* port_;
};

static bool is_line_end(char c) { return c == '\r' || c == '\n'; }

// Cuts the next complete line out of the pending bytes and returns it, or
// null when no complete line is pending. The modem's prompt for more input,
// "> " with nothing behind it, never gets a line end and counts as a line.
static char* take_line(PortState& port) {
  while (port.cur < port.end && is_line_end(port.buf[port.cur])) ++port.cur;
  char* start = port.buf + port.cur;
  if (port.end - port.cur == 2 && start[0] == '>' && start[1] == ' ') {
    port.cur = port.end;
    return start;
  }
  for (int i = port.cur; i < port.end; ++i) {
    if (is_line_end(port.buf[i])) {
      port.buf[i] = '\0';
      port.cur = i + 1;
      return start;
    }
  }
  return nullptr;
}

// Waits until `fd` is readable or `deadline` passes: 1, 0 on time-out, -1 on
// error.
static int wait_readable_until(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    long long ms = left.count() < 0 ? 0 : left.count();
    if (ms > INT_MAX) ms = INT_MAX;
    pollfd pfd{fd, POLLIN, 0};
    int r = poll(&pfd, 1, static_cast<int>(ms));
    if (r > 0) return 1;
    if (r == 0) return 0;
    if (errno != EINTR && errno != EAGAIN) return -1;
  }
}

// Returns the next line of `port` in `*line`. With `timeout_ms` >= 0 the line
// must be complete within that time; below 0 the wait has no limit.
static ReadStatus read_line(PortState& port, int timeout_ms, char** line) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (char* whole = take_line(port)) {
      *line = whole;
      return ReadStatus::kLine;
    }
    // Keep the start of the unfinished line and read behind it.
    int pending = port.end - port.cur;
    if (port.cur > 0) {
      std::memmove(port.buf, port.buf + port.cur, static_cast<size_t>(pending));
      port.cur = 0;
      port.end = pending;
      port.buf[pending] = '\0';
    }
    if (port.end >= kAtLineBufferSize) {
      FT_LOGD_AS("at_read_line", "mmitest [fd:%d] line longer than %d bytes dropped", port.fd,
                 kAtLineBufferSize);
      port_reset(port);
    }
    if (timeout_ms >= 0) {
      int ready = wait_readable_until(port.fd, deadline);
      if (ready == 0) return ReadStatus::kTimeout;
      if (ready < 0) return ReadStatus::kError;
    }
    ssize_t n;
    do {
      n = read(port.fd, port.buf + port.end, static_cast<size_t>(kAtLineBufferSize - port.end));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return ReadStatus::kError;
    if (n == 0) return ReadStatus::kEndOfFile;
    port.end += static_cast<int>(n);
    port.buf[port.end] = '\0';
  }
}

// Adds `len` discarded bytes to a printable sample (line ends shown as \r
// and \n, cut at the sample's capacity) and returns how many of them were
// more than line ends: the line feed behind the last "OK\r" is no news.
static long sample_append(char* sample, size_t size, size_t* used, const char* bytes, size_t len) {
  long meaningful = 0;
  for (size_t i = 0; i < len; ++i) {
    char c = bytes[i];
    if (!is_line_end(c)) ++meaningful;
    if (*used + 3 >= size) continue;
    if (is_line_end(c)) {
      sample[(*used)++] = '\\';
      sample[(*used)++] = c == '\r' ? 'r' : 'n';
    } else {
      sample[(*used)++] = (c >= 0x20 && c < 0x7f) ? c : '.';
    }
  }
  sample[*used] = '\0';
  return meaningful;
}

// Throws away what waits on the port before a command is written: lines in
// its buffer and bytes not read yet. They belong to an earlier exchange.
static void discard_stale_input(PortState& port, const char* func, const char* command) {
  char sample[161];
  size_t used = 0;
  sample[0] = '\0';
  long total = port.end - port.cur;
  long meaningful =
      sample_append(sample, sizeof sample, &used, port.buf + port.cur, static_cast<size_t>(total));
  port_reset(port);
  // Bounded, so that a port that never stops talking cannot hold the
  // exchange here.
  for (int round = 0; round < 16; ++round) {
    pollfd pfd{port.fd, POLLIN, 0};
    if (poll(&pfd, 1, 0) <= 0 || (pfd.revents & POLLIN) == 0) break;
    ssize_t n = read(port.fd, port.buf, kAtLineBufferSize);
    if (n <= 0) break;
    total += n;
    meaningful += sample_append(sample, sizeof sample, &used, port.buf, static_cast<size_t>(n));
  }
  port_reset(port);
  if (meaningful > 0) {
    FT_LOGD_AS(func, "mmitest [fd:%d] discard %ld stale bytes before %s: %s", port.fd, total,
               command, sample);
  }
}

// The exchange behind modem_send_at (tel == false) and tel_send_at (true):
// the two differ only in the default channel and in their log texts.
static int exchange(bool tel, int fd, const char* command, char* reply, int reply_size,
                    int timeout_s) {
  const char* func = tel ? "tel_send_at" : "modem_send_at";
  if (!tel && fd < 0) {
    int channel = at_channel_fd[0].load();
    if (channel > 0) fd = channel;
  }
  if (command == nullptr) {
    if (tel) {
      FT_LOGD_AS(func, "error param");
    } else {
      FT_LOGE_AS(func, kSiteNullCommand, "error param");
    }
    return -1;
  }

  // A negative descriptor has no slot; its write below fails and is logged.
  PortUse use(fd);
  if (fd >= 0 && use.get() == nullptr) {
    errno = ENFILE;
    FT_LOGE_AS(func, kSitePortTable, "mmitest [fd:%d] no free port slot for %s", fd, command);
    return -1;
  }
  if (use.get() != nullptr) discard_stale_input(*use.get(), func, command);

  FT_LOGD_AS(func, "[fd:%d] >>>> at_cmd: %s", fd, command);
  size_t cmd_len = std::strlen(command);
  ssize_t ret = write(fd, command, cmd_len);
  if (ret < 0 || static_cast<size_t>(ret) < cmd_len) {
    if (tel) {
      FT_LOGE_AS(func, kSiteWrite, "mmitest write err, ret=%d, cmd_len=%d", static_cast<int>(ret),
                 static_cast<int>(cmd_len));
    } else {
      FT_LOGE_AS(func, kSiteWrite, "mmitest write err, ret=%d, cmd_len=%d\n",
                 static_cast<int>(ret), static_cast<int>(cmd_len));
    }
    return -1;
  }
  // The modem ends a command at the carriage return; it wants no line feed.
  const char terminator = '\r';
  ssize_t ignored = write(fd, &terminator, 1);
  (void)ignored;

  const int limit_s = timeout_s < 1 ? 5 : (timeout_s > INT_MAX / 1000 ? INT_MAX / 1000 : timeout_s);
  const int limit_ms = limit_s * 1000;
  for (;;) {
    pollfd pfd{fd, POLLIN, 0};
    int r = poll(&pfd, 1, limit_ms);
    if (r > 0) break;
    if (r == 0) {
      FT_LOGD_AS(func, "mmitest select time out");
      return -1;
    }
    if (tel) {
      FT_LOGE_AS(func, kSiteSelect, "mmitest select err");
    } else {
      FT_LOGE_AS(func, kSiteSelect, "mmitest select err ");
    }
    if (errno != EINTR && errno != EAGAIN) return -1;
  }

  PortState& port = *use.get();
  const bool collect = reply != nullptr && reply_size != 0;
  int collected = 0;
  for (;;) {
    char* line = nullptr;
    ReadStatus status = read_line(port, limit_ms, &line);
    if (status == ReadStatus::kTimeout) {
      FT_LOGD_AS(func, "mmitest %s [fd:%d] reply not finished within %d s", command, fd, limit_s);
      return -1;
    }
    if (status == ReadStatus::kError) {
      FT_LOGE_AS(func, kSiteRead, "mmitest %s [fd:%d] read reply failed", command, fd);
      return -1;
    }
    if (status == ReadStatus::kEndOfFile) {
      FT_LOGD_AS(func, "mmitest %s [fd:%d] port closed during reply", command, fd);
      return -1;
    }
    FT_LOGD_AS(func, "mmitest %s [fd:%d] <<<< at_rsp: %s", command, fd, line);
    if (std::strstr(line, "OK") != nullptr) return collected;
    if (std::strstr(line, "ERROR") != nullptr) return -1;
    if (!collect) continue;
    int len = static_cast<int>(std::strlen(line));
    if (collected + len > reply_size) {
      if (tel) {
        FT_LOGD_AS(func, "mmitest recv too many word, (%d) > (%d)", collected + len, reply_size);
      } else {
        FT_LOGD_AS(func, "mmitest  recv too many word, (%d) > (%d)\n", collected + len,
                   reply_size);
      }
      return -1;
    }
    std::memcpy(reply + collected, line, static_cast<size_t>(len));
    collected += len;
  }
}

int modem_send_at(int fd, const char* command, char* reply, int reply_size, int timeout_s) {
  return exchange(false, fd, command, reply, reply_size, timeout_s);
}

int tel_send_at(int fd, const char* command, char* reply, int reply_size, int timeout_s) {
  return exchange(true, fd, command, reply, reply_size, timeout_s);
}

char* at_read_line(int fd) {
  PortUse use(fd);
  if (use.get() == nullptr) return nullptr;
  char* line = nullptr;
  return read_line(*use.get(), -1, &line) == ReadStatus::kLine ? line : nullptr;
}
