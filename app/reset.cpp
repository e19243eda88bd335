// The two root entries that end the factory program: a normal restart, and
// a factory reset that leaves the wipe-data command for the recovery
// system and restarts into it. Neither asks for confirmation.
//
// The recovery command file is truncated when it is opened: recovery reads
// every line as an argument, so the tail of an older, longer command file
// would otherwise be obeyed as well.
#include <cutils/android_reboot.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/app.h"
#include "base/log.h"

enum : int {
  kSiteMkdirRecovery = 1501,
  kSiteOpenCommand = 1502,
  kSiteWriteCommand = 1503,
};

static constexpr const char kRecoveryArgs[] =
    "--wipe_data\n"
    "--locale=zh_CN\n"
    "--reason=wipe_data_via_recovery\n";

int phone_reboot() {
  FT_LOGD("==== phone_reboot enter ====\n");
  sync();
  android_reboot(ANDROID_RB_RESTART2, 0, "normal");
  return 0;
}

int phone_shutdown() {
  time_t start = time(nullptr);
  if (mkdir(kRecoveryDir, 0777) != 0 && errno != EEXIST) {
    FT_LOGE(kSiteMkdirRecovery, "mkdir /cache/recovery/ failed.");
  }
  int fd = open(kRecoveryCommandPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0777);
  if (fd < 0) {
    FT_LOGE(kSiteOpenCommand, "open /cache/recovery/command failed");
    return -1;
  }
  const size_t length = sizeof kRecoveryArgs - 1;
  ssize_t n = write(fd, kRecoveryArgs, length);
  if (n != static_cast<ssize_t>(length)) {
    // Recovery would act on a cut command: do not restart into it.
    if (n >= 0) errno = EIO;
    FT_LOGE(kSiteWriteCommand, "write /cache/recovery/command failed");
    close(fd);
    return -1;
  }
  sync();
  close(fd);
  FT_LOGD("mmitest select menu = <%s> consume time = %d", "< 恢复出厂设置",
          static_cast<int>(time(nullptr) - start));
  usleep(200 * 1000);
  android_reboot(ANDROID_RB_RESTART2, 0, "recovery");
  return 0;
}
