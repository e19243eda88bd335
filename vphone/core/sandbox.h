// The phone's sandbox: bubblewrap with its own user, mount, PID, network,
// IPC and UTS namespaces, and no capabilities. Inside, the phone's paths
// are real paths bound from the state directory (see design.md and
// build_arguments() for the exact layout); nothing of the host's /sys or
// /dev shows through, host /usr and a few /etc files are read-only, and the
// program runs as root of its own user namespace, which gives it no power
// over the host (it cannot reboot or remount it).
//
// The sandbox also takes from the program what its namespaces leave it:
// no new user namespaces (bubblewrap's --disable-userns), /proc/sys
// read-only, a seccomp filter refusing the calls no phone program makes
// (seccomp_filter.cpp lists them with their reasons), and a devpts instance
// of its own (kSandboxPtyDir), so the only terminals inside are those the
// phone's models open there, never the workstation's.
//
// Killing the sandbox (kill()) ends every process in it: the first process
// of its PID namespace is killed, whose end takes all the others. A keeper
// process between vphone and bubblewrap does the same when vphone dies
// without a word (killed at a time limit, crashed), so no sandbox outlives
// its phone.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "phone_root.h"

namespace vphone {

// Where the sandbox's own devpts is mounted, as the program sees it; the
// phone's /dev/pts and /dev/ptmx are links into it.
inline constexpr const char* kSandboxPtyDir = "/dev/.pty";

struct SandboxSetup {
  PhoneRoot root;  // the state directory: system/ data/ productinfo/ cache/ storage/ sdcard/ dev/ sys/ proc/
  std::string program;    // phone path of the program, e.g. "/system/bin/factorytest"
  // The command that runs the program when it is built for another
  // processor (qemu-arm and its options), empty for a workstation build.
  std::vector<std::string> emulator;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  // Phone directories ("/data", "/productinfo", ...) bound read-only, and
  // those left out of the sandbox altogether (no mount point).
  std::vector<std::string> read_only_dirs;
  std::vector<std::string> absent_dirs;
  // Where the program's standard output and error go (inherited when -1).
  int output_fd = -1;
  // Called once the sandbox stands and before its program runs, with the
  // sandbox's root as the program sees it; false stops the start.
  std::function<bool(const PhoneRoot& inside, std::string* error)> before_program;
};

class Sandbox {
 public:
  Sandbox() = default;
  ~Sandbox();  // kills what still runs
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // The bubblewrap command line for `setup`.
  static std::vector<std::string> build_arguments(const SandboxSetup& setup, int info_fd,
                                                  int seccomp_fd, int block_fd);

  // Starts the sandbox and waits until the program inside has been started
  // (its PID in the sandbox's namespaces is known). Returns false with a
  // message when bubblewrap cannot start it.
  bool start(const SandboxSetup& setup, std::string* error);
  // Ends every process in the sandbox and waits for them.
  void kill();
  bool running() const;
  // Waits up to `timeout` for the sandbox to end by itself; true when it has.
  bool wait_exit(std::chrono::milliseconds timeout);
  // Called (on the thread that waits for the sandbox) as soon as it has
  // ended, however it ended; set before start().
  void on_exit(std::function<void()> callback) { on_exit_ = std::move(callback); }
  // How the sandbox ended: the program's wait status as bubblewrap passes it
  // on (an exit code), or -1 while it runs.
  int exit_status() const;
  // The host PID of the sandbox's first process, in the program's
  // namespaces (for entering them).
  pid_t program_pid() const { return program_pid_; }

 private:
  void reap();

  pid_t pid_ = -1;          // the keeper, leader of bubblewrap's process group
  pid_t program_pid_ = -1;  // the namespace's first process, as the host sees it
  mutable std::mutex mutex_;
  std::condition_variable ended_;
  std::function<void()> on_exit_;
  bool exited_ = false;
  int status_ = -1;
  std::thread reaper_;
};

}  // namespace vphone
