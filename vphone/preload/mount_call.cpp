// The program's mount(2) on the virtual phone. The sandbox may not mount
// anything itself; the call goes to vphone's block-device model, which
// records it and answers as the kernel would for the phone's hardware
// (storage.h). Without the service (a probe run outside a phone) the real
// call answers. libc only, like the rest of the preload.
#include <dlfcn.h>
#include <errno.h>
#include <sys/mount.h>

#include "mount_client.h"

extern "C" int mount(const char* source, const char* target, const char* type,
                     unsigned long flags, const void* data) __THROW {
  // The data of a vfat mount is a text of options.
  int result = vphone::mount_service_request(source, target, type, flags,
                                             static_cast<const char*>(data));
  if (result < 0) {
    using MountFn = int (*)(const char*, const char*, const char*, unsigned long, const void*);
    auto real = reinterpret_cast<MountFn>(dlsym(RTLD_NEXT, "mount"));
    if (!real) {
      errno = ENOSYS;
      return -1;
    }
    return real(source, target, type, flags, data);
  }
  if (result == 0) return 0;
  errno = result;
  return -1;
}
