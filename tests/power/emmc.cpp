// The eMMC test: checks that the internal eMMC device exists and shows its
// capacity from the block device's size attribute. It decides by itself on
// the calling thread, without operator keys.
//
// A size attribute that cannot be opened, reads nothing or holds no number
// fails the test after the green presence line.

// ---- includes ----
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "base/log.h"
#include "base/results.h"
#include "graphics/graphics.h"
#include "tests/power/power_tests.h"
#include "ui/ui.h"

// ---- constants ----
static constexpr const char* kEmmcDir = "/sys/block/mmcblk0";
static constexpr const char* kEmmcSize = "/sys/block/mmcblk0/size";
static constexpr size_t kSizeRead = 64;

// ---- state ----
// None beyond the test's own variables: one pass on the calling thread.

// Reads the size attribute; the byte count read, or -1 when it cannot be
// opened or read.
static int emmc_read_size(char* buffer, size_t size) {
  int fd = open(kEmmcSize, O_RDONLY);
  if (fd < 0) {
    FT_LOGE(1, "mmitest open %s failed", kEmmcSize);
    return -1;
  }
  ssize_t n = read(fd, buffer, size);
  if (n < 0) FT_LOGE(2, "mmitest read %s failed", kEmmcSize);
  close(fd);
  return static_cast<int>(n);
}

// ---- worker ----
// None: the screen decides on the main thread.

// ---- entry function ----
int test_emmc_start() {
  ui_clear_screen();
  ui_show_title("- EMMC");
  gr_flip();

  int result = RESULT_FAIL;
  int row = 2;
  char line[64];
  struct stat st;
  if (stat(kEmmcDir, &st) != 0) {
    ui_set_color(UI_COLOR_RED);
    snprintf(line, sizeof line, "%s%s", "卡状态:", "无内部存储卡");
    row = ui_show_text(row, 0, line);
    gr_flip();
  } else {
    ui_set_color(UI_COLOR_GREEN);
    snprintf(line, sizeof line, "%s%s", "卡状态:", "有内部存储卡");
    row = ui_show_text(row, 0, line);
    gr_flip();
    char text[kSizeRead + 1] = {0};
    int read_len = emmc_read_size(text, kSizeRead);
    unsigned long long sectors = 0;
    if (read_len > 0 && !parse_sectors(text, static_cast<size_t>(read_len), &sectors)) {
      FT_LOGE_TEXT("mmitest %s holds no sector count", kEmmcSize);
      read_len = -1;
    }
    if (read_len > 0) {
      float value = static_cast<float>(sectors);
      FT_LOGD("sys/block/mmcblk0/size value = %f, read_len = %d ", static_cast<double>(value),
              read_len);
      float gigabytes = value * 0.5f / 1024.0f / 1024.0f;
      snprintf(line, sizeof line, "%s %4.2f GB", "内部存储容量:", static_cast<double>(gigabytes));
      row = ui_show_text(row, 0, line);
      gr_flip();
      ui_set_color(UI_COLOR_GREEN);
      row = ui_show_text(row, 0, "测试成功!");
      result = RESULT_PASS;
    }
  }
  if (result != RESULT_PASS) {
    ui_set_color(UI_COLOR_RED);
    row = ui_show_text(row, 0, "测试失败!");
  }
  gr_flip();
  sleep(2);
  save_result(CASE_TEST_EMMC, result);
  return result;
}
