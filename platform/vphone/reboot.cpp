// libcutils android_reboot for the virtual phone: asks the virtual phone,
// through the power-control property as init on a phone is asked, to stop
// this phone and start it again (or to power it off). On success the
// virtual phone ends this process, so the call waits for that and never
// returns.
#include <cutils/android_reboot.h>
#include <cutils/properties.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "wire.h"

extern "C" int android_reboot(int cmd, int flags, const char* arg) {
  if ((flags & ANDROID_RB_FLAG_NO_SYNC) == 0) sync();
  char value[PROPERTY_VALUE_MAX];
  switch (static_cast<unsigned>(cmd)) {
    case ANDROID_RB_RESTART:
      std::snprintf(value, sizeof value, "reboot");
      break;
    case ANDROID_RB_RESTART2:
      if (arg != nullptr && arg[0] != '\0') {
        std::snprintf(value, sizeof value, "reboot,%s", arg);
      } else {
        std::snprintf(value, sizeof value, "reboot");
      }
      break;
    case ANDROID_RB_POWEROFF:
      std::snprintf(value, sizeof value, "shutdown");
      break;
    default:
      errno = EINVAL;
      return -1;
  }
  if (property_set(vphone_wire::kPowerCtlProperty, value) != 0) return -1;
  for (;;) pause();
}
