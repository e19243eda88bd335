// Every device model a profile describes, in the order they attach.
#include "camera.h"
#include "device.h"
#include "display_device.h"
#include "evdev.h"
#include "fingerprint_device.h"
#include "flash_device.h"
#include "indicators.h"
#include "modem_device.h"
#include "modem_control.h"
#include "otg_device.h"
#include "power_supply.h"
#include "production_record.h"
#include "rtc_device.h"
#include "storage.h"
#include "bluetooth_device.h"
#include "gps_device.h"
#include "wake_locks.h"
#include "wifi_device.h"

namespace vphone {

std::vector<std::unique_ptr<Device>> make_devices(const Profile& profile) {
  (void)profile;
  std::vector<std::unique_ptr<Device>> devices;
  devices.push_back(std::make_unique<Modem>());
  devices.push_back(std::make_unique<Display>());
  devices.push_back(std::make_unique<InputDevices>());
  devices.push_back(std::make_unique<ModemControl>());
  devices.push_back(std::make_unique<Indicators>());
  devices.push_back(std::make_unique<Rtc>());
  devices.push_back(std::make_unique<PowerSupply>());
  devices.push_back(std::make_unique<BlockStorage>());
  devices.push_back(std::make_unique<UsbOtg>());
  devices.push_back(std::make_unique<Camera>());
  devices.push_back(std::make_unique<Flash>());
  devices.push_back(std::make_unique<Fingerprint>());
  devices.push_back(std::make_unique<WakeLocks>());
  devices.push_back(std::make_unique<Wifi>());
  devices.push_back(std::make_unique<ProductionRecord>());
  devices.push_back(std::make_unique<ChipUid>());
  devices.push_back(std::make_unique<Bluetooth>());
  devices.push_back(std::make_unique<Gps>());
  return devices;
}

}  // namespace vphone
