// The phone's power supplies as the power-supply class shows them in
// sysfs: the battery (/sys/class/power_supply/battery), the USB and mains
// chargers (usb/, ac/) and the fuel gauge (zelkfgu/).
//
// Mimics the platform's charger driver and fuel gauge as far as the
// charging test reads them. Faithful: every attribute is decimal text (or
// the driver's words) with a newline, read afresh at each open;
// `real_time_current` reads the charger chip's current while the battery
// charges, "discharging" while it does not (no charger online, or charging
// stopped), and "ext charge ic" on a board whose charging is done by an
// external chip; `charger_voltage` is the bus voltage while a charger is
// online and 0 otherwise; `stop_charge` takes "0" or "1" (with a final
// NUL byte or newline, as writers send them) and stops or allows
// charging at once; the fuel gauge's `fgu_current` is the current into
// the battery: the charge current less the phone's own draw while
// charging, minus the draw while not. Simplified: the battery never fills
// or drains, voltages do not follow the current, there are no uevents,
// no capacity or temperature attributes.
//
// State keys: charger.usb, charger.ac (0/1), charger.voltage (mV),
// battery.health (text), battery.voltage (mV), battery.current (text: the
// charger chip's reading while charging), battery.load (mA the phone draws
// itself); outputs charging.stop (what the program last stored) and
// charging.active (1 while the battery charges).
#pragma once

#include <string>

#include "device.h"
#include "power_supply_profile.h"

namespace vphone {

// A stop_charge store: "0" or "1", optionally ended by a NUL byte or a
// newline. False for anything else.
bool parse_stop_charge(const std::string& bytes, bool* stop);

class PowerSupply : public Device {
 public:
  PowerSupply() = default;
  bool attach(PhoneContext& phone, std::string* error) override;
  // attach() with what the model uses; `state` and `sysfs` must outlive it.
  bool start(const PowerProfile& profile, StateTree& state, SysFs& sysfs, std::string* error);
  void detach() override;

  // The texts the attributes show now.
  std::string current_text() const;
  std::string fuel_gauge_text() const;

 private:
  bool charger_online() const;
  bool charging() const;
  void update_active();

  StateTree* state_ = nullptr;
  bool external_ic_ = false;
  int watch_id_ = 0;
};

}  // namespace vphone
