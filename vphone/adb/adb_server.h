// The phone's debug bridge: the device side of the protocol the standard
// client speaks, on a loopback TCP port, so that `adb connect`, `adb shell`,
// `adb logcat`, `adb pull`/`push`, `adb reboot` and `adb exec-out` work on
// the virtual phone as on a real one.
//
// Like a phone with secure debugging, it takes only one client key: the
// running user's own (`key_file`, ~/.android/adbkey.pub, which the client
// writes on its first run; read again at every attempt, so a key made after
// vphone started counts). A client that cannot sign with it stays
// "unauthorized": every other key, offered or signed with, is refused and
// reported.
//
// Each connection has a thread of its own; what a stream opens runs in the
// phone's sandbox, as its root: the shell (/bin/sh, the phone's shell), the
// exec service, and the file sync service (vphone-adb-sync, which keeps
// every path inside the phone's partitions). A reboot goes through the
// phone's power control as the program's android_reboot does.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vphone {

class PhoneSlot;
struct SandboxProcess;

namespace adb {
class Connection;
}

struct AdbOptions {
  int port = 5555;             // 0: any free port
  bool port_required = false;  // false: another port when `port` is taken
  std::string key_file;        // the one client key taken
  std::string sync_helper;     // the file sync service's binary (vphone-adb-sync)
  // Lines for the person running vphone (a refused key, a bad client).
  std::function<void(const std::string&)> report;
};

class AdbServer {
 public:
  AdbServer(PhoneSlot& slot, AdbOptions options);
  ~AdbServer();
  AdbServer(const AdbServer&) = delete;
  AdbServer& operator=(const AdbServer&) = delete;

  // Binds 127.0.0.1 and starts accepting. False with a message when the
  // port is taken (and was asked for) or cannot be bound.
  bool start(std::string* error);
  void stop();
  int port() const { return port_; }

  // For the connections.
  std::string banner();
  std::string user_key_text();
  pid_t spawn(SandboxProcess process, bool shell_environment, std::string* error);
  // A terminal of the sandbox's own devpts (an interactive shell's): its
  // master, and its slave opened from the master by no path. False with a
  // message when the phone is not running or has none.
  bool open_terminal(int* master, int* slave, std::string* error);
  bool reboot(const std::string& target, std::string* error);
  void report(const std::string& line);
  const AdbOptions& options() const { return options_; }

 private:
  void accept_loop();
  void serve(int fd, int id);

  PhoneSlot& slot_;
  AdbOptions options_;
  int listen_fd_ = -1;
  // Written by stop(): the acceptor waits on it beside the listening
  // socket, so it sleeps until a client or the stop comes.
  int stop_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  struct Client {
    int fd;
    std::thread thread;
    bool done = false;
  };
  std::map<int, Client> clients_;
  int next_client_ = 1;
};

}  // namespace vphone
