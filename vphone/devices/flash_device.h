// The camera flash's factory control, as the platform's flash driver shows
// it in sysfs: "/sys/class/misc/zelk_flash/test" (0x30 switches the flash
// on, 0x31 off) or, on boards with the older driver, only
// "/sys/devices/virtual/flash_test/flash_test/flash_value" (0x02 on, 0x00
// off). The profile's [flash] control says which: "primary", "fallback",
// "none" (no flash driver) or "refusing" (the primary attribute is there
// but its hardware does not answer: every write fails with EIO).
//
// Faithful: a write is one store of the exact bytes; the value is read as
// the kernel's kstrtoul with base 0 reads it (0x hex, a leading 0 octal,
// else decimal; one final newline allowed, as `echo` adds it); a value the
// driver does not know is refused with EINVAL; a read shows the flash's
// state, 1 or 0. Simplified: no brightness levels, no timeout, no thermal
// limit.
//
// State key `flash.on` (0/1): the flash is lit; its history is the
// on/off sequence the program drove.
#pragma once

#include <string>

#include "device.h"

namespace vphone {

// A sysfs number as kstrtoul(bytes, 0) reads it; false for anything else.
bool parse_sysfs_number(const std::string& bytes, unsigned long* out);

class Flash : public Device {
 public:
  bool attach(PhoneContext& phone, std::string* error) override;
  void on_boot() override;

 private:
  int store(const std::string& bytes, unsigned long on, unsigned long off);

  StateTree* state_ = nullptr;
  bool present_ = false;
};

}  // namespace vphone
