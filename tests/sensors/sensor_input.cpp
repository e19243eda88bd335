// The input-device finder shared by every screen that reads a device
// directly. Devices are numbered without gaps by the kernel, so the first
// missing node ends the scan.
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "tests/sensors/sensors_tests.h"

static constexpr int kMaxEventNodes = 16;

int get_sensor_name(const char* pattern) {
  for (int n = 0; n < kMaxEventNodes; ++n) {
    char path[32];
    snprintf(path, sizeof path, "/dev/input/event%d", n);
    FT_LOGD("input evt name = %s", path);
    struct stat st {};
    if (stat(path, &st) != 0) {
      FT_LOGE(1, "stat '%s' error!", path);
      return -1;
    }
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
      FT_LOGE(2, "Failed to open %s", path);
      continue;
    }
    char name[64];
    memset(name, 0, sizeof name);
    // One byte short of the buffer, so the name stays terminated.
    int length = ioctl(fd, EVIOCGNAME(sizeof name - 1), name);
    if (length > 0 && strstr(name, pattern) != nullptr) {
      FT_LOGD("open '%s' OK, dev fd = %d", path, fd);
      int flags = fcntl(fd, F_GETFL);
      if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        FT_LOGE(3, "fcntl: set to nonblock error!");
      }
      return fd;
    }
    FT_LOGD("input evt name = %s, dev name = %s", path, name);
    close(fd);
  }
  return -1;
}
