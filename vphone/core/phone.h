// One virtual phone: its state directory (the phone's file system), its
// hardware (sysfs, device nodes, device models), its services (log,
// properties, power control), and the program running in its sandbox.
//
// Life cycle: start() lays out the state directory, starts services and
// devices, then the program. A reboot asked by the program (or restart())
// stops the program, runs the simulated recovery when asked, and starts the
// program again with the same state directory and hardware. stop() or the
// destructor ends everything; nothing outlives the Phone object.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "phone_root.h"
#include "profile.h"
#include "state_tree.h"

namespace vphone {

class LogDaemon;
class PropertyService;
class Sandbox;
class SysFs;
class BridgeServer;
class Device;

struct PhoneOptions {
  // Where the phone's file system lives on the host. Created when missing.
  std::string state_dir;
  // Start from an empty state directory (a new phone off the line).
  bool fresh = false;
  // Directory holding factorytest, logcat and libvphone-preload.so; by
  // default the directory of the running vphone binary.
  std::string bin_dir;
  // The program to run as the phone's program, and its arguments; by
  // default bin_dir/factorytest. Used by vphone's own tests to run probes.
  std::string program;
  std::vector<std::string> program_args;
  // The phone's own processor: a cross build's bin directory holding the
  // 32-bit ARM factorytest, libvphone-preload.so and the hardware modules
  // (hw/, hal/). The program then runs under qemu-arm in the sandbox and
  // the device models serve it the 32-bit records; the phone's tools
  // (logcat, mount) stay the workstation's, from bin_dir. Empty: the
  // workstation build from bin_dir.
  std::string arm_bin_dir;
  // Copy the program's standard output and error to vphone's (make run).
  bool echo_program_output = false;
};

// What a device model may use while it is attached to a phone.
struct PhoneContext {
  const Profile& profile;
  StateTree& state;
  SysFs& sysfs;
  BridgeServer& bridge;
  LogDaemon& log;
  // The phone's path `phone_path` in the state directory on the host.
  std::function<std::string(const std::string& phone_path)> host_path;
  // Where the program's own build is (PhoneOptions::bin_dir, or arm_bin_dir
  // for the phone's processor); hardware modules are laid into /system from
  // its hal/ directory.
  std::string bin_dir = {};
  // The phone's file system: every file, link and socket a model makes or
  // reads where the program can change it goes through it.
  PhoneRoot root = {};
};

class Phone {
 public:
  Phone(Profile profile, PhoneOptions options);
  ~Phone();
  Phone(const Phone&) = delete;
  Phone& operator=(const Phone&) = delete;

  // Lays out the state directory (cleared first for a fresh phone) and
  // seeds the profile's files; start() does it when it has not been done.
  bool prepare(std::string* error);
  bool start(std::string* error);
  void stop();
  // Restarts the program as a reboot with `reason` would ("recovery" runs
  // the simulated recovery first).
  void restart(const std::string& reason);

  bool program_running() const;
  // The program's host PID (its sandbox's first process), -1 while none
  // runs; a process started with spawn_in_sandbox() beside it joins it.
  pid_t program_pid() const;
  // The environment the program runs with, less the preload (tools the
  // phone's shell runs go without it, as the preload leaves them).
  std::vector<std::pair<std::string, std::string>> program_environment() const;
  // Number of times the program has been started.
  int boot_count() const;
  // Waits until the program has been started `count` times.
  bool wait_boot_count(int count, std::chrono::milliseconds timeout);

  // The phone's device model of type T, or null when it has none (for
  // the scenario runner and the viewer, which show and drive a model).
  template <class T>
  T* find_device() const {
    for (const auto& device : devices_) {
      if (T* found = dynamic_cast<T*>(device.get())) return found;
    }
    return nullptr;
  }

  const Profile& profile() const { return profile_; }
  StateTree& state() { return state_; }
  LogDaemon& log() { return *log_; }
  SysFs& sysfs() { return *sysfs_; }
  BridgeServer& bridge() { return *bridge_; }
  PropertyService& properties() { return *properties_; }
  std::string host_path(const std::string& phone_path) const;
  const std::string& state_dir() const { return options_.state_dir; }
  // The phone's file system (open once prepare() has run).
  const PhoneRoot& root() const { return root_; }

 private:
  // `before_models`, when given, runs once the sandbox is laid out and
  // before the models see it; false (with the reason) ends the start.
  bool start_program(std::string* error, const std::function<bool(std::string*)>& before_models = {});
  bool write_proc_version(std::string* error);
  void stop_program();
  void supervise();
  void on_power_request(const std::string& value);
  void run_recovery();

  Profile profile_;
  PhoneOptions options_;
  PhoneRoot root_;
  StateTree state_;
  std::unique_ptr<LogDaemon> log_;
  std::unique_ptr<PropertyService> properties_;
  std::unique_ptr<SysFs> sysfs_;
  std::unique_ptr<BridgeServer> bridge_;
  std::unique_ptr<Sandbox> sandbox_;
  std::vector<std::unique_ptr<Device>> devices_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool prepared_ = false;
  bool started_ = false;
  bool has_preload_ = false;
  std::string target_bin_dir_;  // the program's own build: bin_dir or arm_bin_dir
  std::string program_phone_path_;
  bool stopping_ = false;
  int boot_count_ = 0;
  std::string pending_power_;  // a power request not yet carried out
  std::thread supervisor_;
};

}  // namespace vphone
