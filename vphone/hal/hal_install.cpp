/*
 * Places a built module in the phone's root through PhoneRoot, checking first that it is readable
 * so that an unbuilt one gets its own message; removal reports nothing.
 */
#include "hal_install.h"

#include <unistd.h>

namespace vphone {

bool install_hal_file(const PhoneRoot& root, const std::string& bin_dir,
                      const std::string& built_name, const std::string& to, std::string* error) {
  std::string from = bin_dir + "/hal/" + built_name;
  if (access(from.c_str(), R_OK) != 0) {
    *error = "hardware module " + from + " is not built";
    return false;
  }
  return root.install(from, to, 0644, error);
}

void remove_hal_file(const PhoneRoot& root, const std::string& path) { root.remove(path, nullptr); }

}  // namespace vphone
