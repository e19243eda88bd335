// A bench of the virtual phone's own device models inside a unit test's
// process, for the program's unit tests that need a device: the models a
// profile snippet describes ([display], [modem], [[input]]), served on the
// bench's own /dev, which the bench binds over the process's /dev in a
// private mount namespace. The program's code then opens the phone's real
// paths ("/dev/graphics/fb0", "/dev/adf0", "/dev/stty_w1") with its real
// open calls; the device-bridge preload library, linked into the test
// binary, connects the opens of bridged nodes and forwards their ioctls and
// mmaps, as it does in the phone's sandbox. What the program did is read
// back through the models: the state tree (display.buffer, display.blank,
// sim.1.on, ...), the screen, the modem's command log.
//
// One bench at a time per process. The private mount namespace is entered
// on the first bench (as root a mount namespace alone, otherwise with a
// user namespace, which needs the process to have one thread then); the
// host's /dev/null, zero, full, random, urandom, tty, ptmx and pts are
// bound into the bench's /dev so that everything else keeps working.
#pragma once

#include <memory>
#include <string>

// The models' own headers, which a test reads them back through (a test
// includes this header only).
#include "adf_device.h"
#include "display_device.h"
#include "evdev.h"
#include "modem_device.h"
#include "profile.h"
#include "screen.h"
#include "screen_text.h"
#include "state_tree.h"

namespace vphone {

class BridgeServer;
class LogDaemon;
class SysFs;

class Testbed {
 public:
  // `profile_toml`: the sections of a profile file; what is not given has
  // the profile's defaults (a 720x1280 screen, no modem, no input device).
  explicit Testbed(const std::string& profile_toml);
  ~Testbed();
  Testbed(const Testbed&) = delete;
  Testbed& operator=(const Testbed&) = delete;

  // False, with the reason, when the snippet is refused or a model, the
  // namespace or the mount could not be set up.
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // Where the phone path lies on the host (inside the bench's directory);
  // the same node is at the phone path itself while the bench lives.
  std::string host_path(const std::string& phone_path) const;

  const Profile& profile() const { return profile_; }
  StateTree& state() { return state_; }
  // The models, null when the snippet has no such section.
  Display* display() const { return display_.get(); }
  Modem* modem() const { return modem_.get(); }
  InputDevices* input() const { return input_.get(); }
  // The display's screen (null without [display]).
  Screen* screen() const;

 private:
  bool set_up(const std::string& profile_toml);
  bool bind_dev();
  void unbind_dev();

  std::string dir_;
  std::string error_;
  Profile profile_;
  StateTree state_;
  std::unique_ptr<LogDaemon> log_;
  std::unique_ptr<SysFs> sysfs_;
  std::unique_ptr<BridgeServer> bridge_;
  std::unique_ptr<Display> display_;
  std::unique_ptr<Modem> modem_;
  std::unique_ptr<InputDevices> input_;
  std::vector<std::string> host_binds_;  // inner mounts to take down
  bool dev_bound_ = false;
};

// The text runs the phone's screen reader finds on a drawing surface of
// 4-byte pixels (a unit test's in-memory screen), as scenarios read the
// phone's screen: what an operator would see there.
std::vector<TextRun> read_text(const DrawSurface& surface);

}  // namespace vphone
