#include "hal_install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace vphone {

bool install_hal_file(const std::string& bin_dir, const std::string& built_name,
                      const std::string& to, std::string* error) {
  std::string from = bin_dir + "/hal/" + built_name;
  std::error_code ec;
  if (!fs::exists(from, ec)) {
    *error = "hardware module " + from + " is not built";
    return false;
  }
  fs::create_directories(fs::path(to).parent_path(), ec);
  fs::remove(to, ec);
  if (link(from.c_str(), to.c_str()) == 0) return true;
  if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec)) {
    *error = "cannot install " + from + " as " + to + ": " + ec.message();
    return false;
  }
  chmod(to.c_str(), 0644);
  return true;
}

void remove_hal_file(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace vphone
