// /system/bin/mount on the virtual phone: the shell command the program
// runs to mount the SD card. It takes the toolbox mount's usual form,
//
//     mount [-r] [-w] [-t TYPE] [-o OPTIONS] DEVICE DIR
//
// and hands the mount to vphone's mount service, which answers for the
// phone's hardware; the sandbox itself may not mount. Options it knows
// (ro, rw, nosuid, nodev, noexec, remount) become flags, the rest is the
// file system's data. Without arguments it prints nothing: the phone's
// mount table is not kept here. Exit status 0 on success, 1 with a message
// on failure, 2 for a bad command line.
#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "mount_client.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: mount [-r] [-w] [-t TYPE] [-o OPTIONS] DEVICE DIR\n");
  return 2;
}

void add_options(const std::string& options, unsigned long* flags, std::string* data) {
  size_t at = 0;
  while (at <= options.size()) {
    size_t comma = options.find(',', at);
    std::string option = options.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    if (option == "ro") *flags |= MS_RDONLY;
    else if (option == "rw") *flags &= ~static_cast<unsigned long>(MS_RDONLY);
    else if (option == "nosuid") *flags |= MS_NOSUID;
    else if (option == "nodev") *flags |= MS_NODEV;
    else if (option == "noexec") *flags |= MS_NOEXEC;
    else if (option == "remount") *flags |= MS_REMOUNT;
    else if (!option.empty()) *data += (data->empty() ? "" : ",") + option;
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string type, data;
  unsigned long flags = 0;
  const char* operands[2] = {nullptr, nullptr};
  int count = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "-t" || a == "-o") && i + 1 < argc) {
      if (a == "-t") type = argv[++i];
      else add_options(argv[++i], &flags, &data);
    } else if (a == "-r") {
      flags |= MS_RDONLY;
    } else if (a == "-w") {
      flags &= ~static_cast<unsigned long>(MS_RDONLY);
    } else if (!a.empty() && a[0] == '-') {
      return usage();
    } else if (count < 2) {
      operands[count++] = argv[i];
    } else {
      return usage();
    }
  }
  if (count == 0) return 0;
  if (count != 2) return usage();
  int result = vphone::mount_service_request(operands[0], operands[1], type.c_str(), flags, data.c_str());
  if (result < 0) result = ENOSYS;
  if (result != 0) {
    std::fprintf(stderr, "mount: '%s'->'%s': %s\n", operands[0], operands[1], std::strerror(result));
    return 1;
  }
  return 0;
}
