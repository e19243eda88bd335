// Every device model a profile describes, in the order they attach.
#include "device.h"

namespace vphone {

std::vector<std::unique_ptr<Device>> make_devices(const Profile& profile) {
  (void)profile;
  std::vector<std::unique_ptr<Device>> devices;
  return devices;
}

}  // namespace vphone
