// Every device model a profile describes, in the order they attach.
#include "device.h"
#include "display_device.h"
#include "evdev.h"
#include "indicators.h"
#include "modem_device.h"
#include "modem_control.h"

namespace vphone {

std::vector<std::unique_ptr<Device>> make_devices(const Profile& profile) {
  (void)profile;
  std::vector<std::unique_ptr<Device>> devices;
  devices.push_back(std::make_unique<Modem>());
  devices.push_back(std::make_unique<Display>());
  devices.push_back(std::make_unique<InputDevices>());
  devices.push_back(std::make_unique<ModemControl>());
  devices.push_back(std::make_unique<Indicators>());
  return devices;
}

}  // namespace vphone
