// A scripted modem for the unit tests of the AT channel: the far end of a
// socket pair or of a pseudo-terminal in raw mode, served by a thread that
// reads commands (ended by a carriage return, as the program sends them),
// records them and writes the scripted answer, possibly in several pieces
// with pauses between them, or closes its end.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fake_modem {

enum class Transport { kSocketPair, kPty };

inline const char* transport_name(Transport t) {
  return t == Transport::kPty ? "Pty" : "SocketPair";
}

// One piece of an answer: wait `delay_ms`, then write `bytes`; with
// `close_after` the modem closes its end behind them.
struct Piece {
  int delay_ms = 0;
  std::string bytes;
  bool close_after = false;
};
using Answer = std::vector<Piece>;

// "\r\n<line>\r\n" for each line, as a modem frames its reply lines.
inline std::string lines(std::initializer_list<const char*> texts) {
  std::string out;
  for (const char* t : texts) out += std::string("\r\n") + t + "\r\n";
  return out;
}

class FakeModem {
 public:
  using Script = std::function<Answer(const std::string& command)>;

  explicit FakeModem(Transport transport = Transport::kSocketPair) {
    if (transport == Transport::kPty) {
      modem_end_ = posix_openpt(O_RDWR | O_NOCTTY);
      if (modem_end_ >= 0 && grantpt(modem_end_) == 0 && unlockpt(modem_end_) == 0) {
        port_ = open(ptsname(modem_end_), O_RDWR | O_NOCTTY);
      }
      // Both ends raw: no echo, no line editing, CR and LF passed as they are.
      for (int fd : {port_, modem_end_}) {
        termios tio{};
        if (fd >= 0 && tcgetattr(fd, &tio) == 0) {
          cfmakeraw(&tio);
          tcsetattr(fd, TCSANOW, &tio);
        }
      }
    } else {
      int sv[2];
      if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0) {
        port_ = sv[0];
        modem_end_ = sv[1];
      }
    }
    thread_ = std::thread([this] { serve(); });
  }

  ~FakeModem() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    if (port_ >= 0) close(port_);
    close_modem_end();
  }

  FakeModem(const FakeModem&) = delete;
  FakeModem& operator=(const FakeModem&) = delete;

  // The program's end, as it would open a modem port node.
  int port() const { return port_; }
  bool ok() const { return port_ >= 0 && modem_end_ >= 0; }

  void set_script(Script script) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_ = std::move(script);
  }

  // Commands received so far, oldest first.
  std::vector<std::string> commands() {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
  }

  // Writes bytes at once, outside any exchange (unsolicited text).
  void send(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    write_all(bytes);
  }

  // Waits until `n` commands have arrived; false after `timeout_ms`.
  bool wait_commands(size_t n, int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return wake_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                          [&] { return commands_.size() >= n; });
  }

  // Waits until the scripted answers written so far are all out.
  bool wait_idle(int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return wake_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                          [&] { return answering_ == 0; });
  }

 private:
  void write_all(const std::string& bytes) {
    size_t done = 0;
    while (modem_end_ >= 0 && done < bytes.size()) {
      ssize_t n = write(modem_end_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

  void close_modem_end() {
    if (modem_end_ >= 0) close(modem_end_);
    modem_end_ = -1;
  }

  void serve() {
    std::string pending;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_ || modem_end_ < 0) return;
      }
      pollfd pfd{modem_end_, POLLIN, 0};
      if (poll(&pfd, 1, 20) <= 0) continue;
      char buf[4096];
      ssize_t n = read(modem_end_, buf, sizeof buf);
      if (n <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      pending.append(buf, static_cast<size_t>(n));
      size_t cr;
      while ((cr = pending.find('\r')) != std::string::npos) {
        std::string command = pending.substr(0, cr);
        pending.erase(0, cr + 1);
        answer(command);
      }
    }
  }

  void answer(const std::string& command) {
    Answer reply;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      commands_.push_back(command);
      ++answering_;
      if (script_) reply = script_(command);
    }
    wake_.notify_all();
    for (const Piece& piece : reply) {
      std::unique_lock<std::mutex> lock(mutex_);
      if (wake_.wait_for(lock, std::chrono::milliseconds(piece.delay_ms), [&] { return stop_; })) {
        break;
      }
      write_all(piece.bytes);
      if (piece.close_after) close_modem_end();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --answering_;
    }
    wake_.notify_all();
  }

  int port_ = -1;
  int modem_end_ = -1;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  int answering_ = 0;
  Script script_;
  std::vector<std::string> commands_;
  std::thread thread_;
};

}  // namespace fake_modem
