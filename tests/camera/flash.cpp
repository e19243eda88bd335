// The back camera's flash, switched through the flash driver's factory
// control attribute with the shell's echo (the driver takes the text as
// echo writes it). Boards with the older driver have only the fallback
// attribute, with values of their own.
#include <cstdlib>

#include "tests/camera/camera_tests.h"

// ---- constants ----
static constexpr const char* kFlashOnPrimary = "echo 0x30 > /sys/class/misc/zelk_flash/test";
static constexpr const char* kFlashOnFallback =
    "echo 0x02 > /sys/devices/virtual/flash_test/flash_test/flash_value";
static constexpr const char* kFlashOffPrimary = "echo 0x31 > /sys/class/misc/zelk_flash/test";
static constexpr const char* kFlashOffFallback =
    "echo 0x00 > /sys/devices/virtual/flash_test/flash_test/flash_value";

// The primary command, then the fallback when the primary's status is not 0.
static int flash_switch(const char* primary, const char* fallback) {
  if (std::system(primary) == 0) return 0;
  return std::system(fallback) == 0 ? 0 : -1;
}

int flash_on() { return flash_switch(kFlashOnPrimary, kFlashOnFallback); }
int flash_off() { return flash_switch(kFlashOffPrimary, kFlashOffFallback); }
