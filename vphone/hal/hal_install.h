// Laying the virtual phone's hardware modules and vendor libraries into the
// phone's /system/lib, as a system image carries them. The shared objects
// are built into `bin_dir`/hal/ (vphone/hal/CMakeLists.txt).
#pragma once

#include <string>

#include "phone_root.h"

namespace vphone {

// Copies (or hard-links) `bin_dir`/hal/`built_name` to the phone path `to`,
// replacing what is there. False with a message when the built file is
// missing or cannot be copied.
bool install_hal_file(const PhoneRoot& root, const std::string& bin_dir,
                      const std::string& built_name, const std::string& to, std::string* error);

// Removes a file laid by an earlier start (a profile that now has no such
// module); a missing file is fine.
void remove_hal_file(const PhoneRoot& root, const std::string& path);

}  // namespace vphone
