// Every device model a profile describes, in the order they attach.
#include "audio_service.h"
#include "camera.h"
#include "device.h"
#include "display_device.h"
#include "evdev.h"
#include "fingerprint_device.h"
#include "flash_device.h"
#include "fm_radio.h"
#include "headset_device.h"
#include "indicators.h"
#include "mixer_device.h"
#include "modem_device.h"
#include "modem_control.h"
#include "otg_device.h"
#include "power_supply.h"
#include "production_record.h"
#include "rtc_device.h"
#include "screencap_service.h"
#include "sensor_hub_device.h"
#include "sensor_inputs.h"
#include "sensors_device.h"
#include "storage.h"
#include "bluetooth_device.h"
#include "gps_device.h"
#include "wake_locks.h"
#include "voice_dsp.h"
#include "wifi_device.h"

namespace vphone {

// Builds the same list for each phone: the profile is not consulted here, so a device that the
// profile leaves out is still created and has to settle that in its own attach, as Display does
// when its kind is "none". The returned vector owns the devices. Two of them are also lent to
// later entries as plain pointers: the Display to ScreenCapture and the InputDevices to Headset.
// Those borrowers stay usable only while the list keeps the lenders alive, and each lender stands
// ahead of its borrower.
std::vector<std::unique_ptr<Device>> make_devices(const Profile& profile) {
  (void)profile;
  std::vector<std::unique_ptr<Device>> devices;
  devices.push_back(std::make_unique<Modem>());
  auto display = std::make_unique<Display>();
  // Taken before the move below, which leaves the unique_ptr empty. The object itself does not
  // move, so the address stays good even when the vector grows.
  Display* display_device = display.get();
  devices.push_back(std::move(display));
  devices.push_back(std::make_unique<ScreenCapture>(display_device));
  auto inputs = std::make_unique<InputDevices>();
  InputDevices* input_devices = inputs.get();
  devices.push_back(std::move(inputs));
  devices.push_back(std::make_unique<ModemControl>());
  devices.push_back(std::make_unique<Indicators>());
  // The audio parts: the service behind the control pipes, the mixer, the
  // headset jack (on the input devices above), the FM radio, the wake-up
  // DSP (which listens to the service and the mixer).
  devices.push_back(std::make_unique<AudioService>());
  devices.push_back(std::make_unique<Mixer>());
  // Gets the InputDevices added above, so this line cannot move ahead of it.
  devices.push_back(std::make_unique<Headset>(input_devices));
  devices.push_back(std::make_unique<FmRadio>());
  devices.push_back(std::make_unique<VoiceDsp>());
  devices.push_back(std::make_unique<Rtc>());
  devices.push_back(std::make_unique<PowerSupply>());
  devices.push_back(std::make_unique<BlockStorage>());
  devices.push_back(std::make_unique<UsbOtg>());
  devices.push_back(std::make_unique<Camera>());
  devices.push_back(std::make_unique<Flash>());
  devices.push_back(std::make_unique<Fingerprint>());
  devices.push_back(std::make_unique<WakeLocks>());
  devices.push_back(std::make_unique<Wifi>());
  devices.push_back(std::make_unique<Sensors>());
  devices.push_back(std::make_unique<SensorInputs>());
  devices.push_back(std::make_unique<SensorHub>());
  devices.push_back(std::make_unique<ProductionRecord>());
  devices.push_back(std::make_unique<ChipUid>());
  devices.push_back(std::make_unique<Bluetooth>());
  devices.push_back(std::make_unique<Gps>());
  return devices;
}

}  // namespace vphone
