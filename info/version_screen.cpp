// The software version screen: product model, Android release, the kernel's
// version line and the modem firmware version on one screen. It stores no
// result; only the right button or power leaves it.

// ---- includes ----
#include <cutils/properties.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "base/log.h"
#include "graphics/graphics.h"
#include "base/results.h"
#include "info/info.h"
#include "modem/modem.h"
#include "ui/ui.h"

// ---- constants ----
static constexpr const char* kProcVersion = "/proc/version";
static constexpr int kLineSize = 64;          // "BB Chip: %s": at most 63 bytes
static constexpr int kPropertySize = 92;      // PROPERTY_VALUE_MAX
static constexpr int kKernelReadSize = 256;   // bytes read of the version line

// ---- entry function ----
int test_version_show() {
  ui_clear_screen();
  ui_show_title(" 手机软件版本信息");
  ui_set_color(UI_COLOR_WHITE);

  char value[kPropertySize];
  char line[kLineSize];  // the value is cut so that the line holds at most 63 bytes
  property_get("ro.product.model", value, "");
  snprintf(line, sizeof line, "BB Chip: %.54s", value);
  int row = ui_show_text(2, 0, line);

  property_get("ro.build.version.release", value, "");
  snprintf(line, sizeof line, "Android Version:%.47s", value);
  row = ui_show_text(row + 1, 0, line);

  int fd = open(kProcVersion, O_RDONLY);
  if (fd < 0) {
    FT_LOGE(1, "open %s fail!", kProcVersion);
  } else {
    // One byte more than is read, so a full read is still terminated.
    char kernel[kKernelReadSize + 1] = {};
    ssize_t n = read(fd, kernel, kKernelReadSize);
    close(fd);
    if (n < 0) n = 0;
    kernel[n] = '\0';
    FT_LOGD("kernelver: %s", kernel);
    row = ui_show_text(row + 1, 0, kernel);
  }

  FT_LOGD("modemver: %s", modem_version);
  ui_show_text(row + 1, 0, modem_version);
  gr_flip();

  while (ui_handle_button(nullptr, "下一页", "返回") != RESULT_FAIL) {
  }
  return 0;
}
