// The camera, flash and fingerprint profile sections ([camera], [flash],
// [fingerprint]); see the cameras section of vphone/README.md.
#pragma once

#include <string>
#include <vector>

#include "section.h"

namespace vphone {

// The cameras' module: which build of it the phone's /system carries and
// which cameras fail to start.
struct CameraProfile {
  std::string module = "present";  // "present", "missing", "no-init", "no-capture"
  std::vector<int> fail_init;      // camera ids (0..3) whose preview does not start
  int init_error = -1;             // what eng_tst_camera_init returns for them
};

// The camera flash's control attributes.
struct FlashProfile {
  std::string control = "primary";  // "primary", "fallback", "none", "refusing"
};

// The fingerprint module and its factory library.
struct FingerprintProfile {
  std::string library = "present";  // "present", "missing", "incomplete"
  int spi_test = 0, interrupt_test = 0, reset_test = 0, deadpixel_test = 0, bubble_test = 0;
  int no_finger = 1;  // what finger_detect answers with no finger on the sensor
};

// Each reads its section into `out`; the message names the file, line and key.
bool read_camera_profile(const toml::node& node, CameraProfile* out, const std::string& file,
                         std::string* error);
bool read_flash_profile(const toml::node& node, FlashProfile* out, const std::string& file,
                        std::string* error);
bool read_fingerprint_profile(const toml::node& node, FingerprintProfile* out,
                              const std::string& file, std::string* error);

}  // namespace vphone
