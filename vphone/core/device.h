// A device model: one piece of the phone's hardware (an input device, the
// framebuffer, the modem, a power supply, ...) as the program sees it
// through sysfs, device nodes and the state tree. Each model lives in its
// own file under vphone/devices/ and is created from the profile by
// make_devices().
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "phone.h"

namespace vphone {

class Device {
 public:
  virtual ~Device() = default;
  // Called once when the phone starts, before the program: declares the
  // model's state keys, sysfs attributes and device nodes. Returns false
  // with a message when the profile asks for something impossible.
  virtual bool attach(PhoneContext& phone, std::string* error) = 0;
  // Called when the program is about to start again after a reboot.
  virtual void on_boot() {}
  // Called each time the program has been started (first boot and every
  // reboot), with its host PID, for models that serve something inside the
  // sandbox's namespaces.
  virtual void on_program_started(pid_t program_pid) { (void)program_pid; }
  // Called each time a new sandbox stands, before its program runs:
  // `inside` is the sandbox's file system as its program sees it (its own
  // /dev/pts instance among it). A false return stops the boot.
  virtual bool on_sandbox_ready(const PhoneRoot& inside, std::string* error) {
    (void)inside;
    (void)error;
    return true;
  }
  // Called once before the phone's services end.
  virtual void detach() {}
};

// Every device model the profile describes.
std::vector<std::unique_ptr<Device>> make_devices(const Profile& profile);

}  // namespace vphone
