// The SD card test and its background pre-test. The test checks that a
// card is in the slot, mounts it, shows its capacity from the block
// device's size attribute and runs a 512-byte write/read check in the
// external storage the environment names (which need not be the card).
// The pre-test of the automatic run only mounts the card with the shell's
// mount command and checks that its partition opens. Both decide by
// themselves on the calling thread and leave the card mounted and the
// test file in place.
//
// A test file path that would not fit its buffer fails the check instead
// of being cut to some other path; a size attribute that holds no number
// fails like one that reads nothing.

// ---- includes ----
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "base/results.h"
#include "graphics/graphics.h"
#include "tests/power/power_tests.h"
#include "ui/ui.h"

// ---- constants ----
static constexpr const char* kPartition = "/dev/block/mmcblk1p1";
static constexpr const char* kCardSize = "/sys/block/mmcblk1/size";
static constexpr const char* kMountPoint = "/storage/sdcard0";
static constexpr const char* kMountCommand = "mount -t vfat /dev/block/mmcblk1p1  /sdcard";
static constexpr size_t kSizeRead = 64;
static constexpr size_t kPathSize = 4096;
static constexpr size_t kPatternSize = 512;

// ---- state ----
// None beyond the test's own variables: one pass on the calling thread.

// The write/read check; true when it failed.
static bool sdcard_rw() {
  const char* dir = getenv("SECONDARY_STORAGE");
  if (dir == nullptr) dir = getenv("EXTERNAL_STORAGE");
  if (dir == nullptr) {
    FT_LOGE(5, "mmitest Can't find the external storage environment");
    return true;
  }
  char path[kPathSize];
  int length = snprintf(path, sizeof path, "%s/test.txt", dir);
  if (length < 0 || static_cast<size_t>(length) >= sizeof path) {
    FT_LOGE_TEXT("mmitest the external storage path is too long (%zu bytes)", strlen(dir));
    return true;
  }
  FT_LOGD("mmitest the sdcard_testfile : %s", path);
  int fd = open(path, O_CREAT | O_RDWR, 0666);
  if (fd < 0) {
    FT_LOGE(6, "create %s failed", path);
    return true;
  }
  unsigned char pattern[kPatternSize];
  for (size_t i = 0; i < kPatternSize; ++i) pattern[i] = static_cast<unsigned char>(i % 256);
  bool failed = true;
  ssize_t written = write(fd, pattern, sizeof pattern);
  if (written != static_cast<ssize_t>(sizeof pattern)) {
    FT_LOGE(7, "write data failed");
  } else {
    unsigned char back[kPatternSize] = {0};
    lseek(fd, 0, SEEK_SET);
    ssize_t got = read(fd, back, sizeof back);
    if (got != static_cast<ssize_t>(sizeof back) || memcmp(back, pattern, sizeof back) != 0) {
      FT_LOGE(8, "read data failed");
    } else {
      failed = false;
    }
  }
  close(fd);
  return failed;
}

// Shows a failure line and "测试失败!" below it; returns the next row.
static int show_failure(int row, const char* text) {
  ui_set_color(UI_COLOR_RED);
  row = ui_show_text(row, 0, text);
  gr_flip();
  ui_set_color(UI_COLOR_RED);
  return ui_show_text(row, 0, "测试失败!");
}

// ---- worker ----
// None: the screen decides on the main thread.

// ---- entry functions ----
int test_sdcard_start() {
  ui_clear_screen();
  ui_show_title("- 存储卡");
  ui_set_color(UI_COLOR_WHITE);
  int row = ui_show_text(2, 0, "存储卡测试开始：");
  gr_flip();

  int result = RESULT_FAIL;
  int size_fd = -1;
  int card_fd = open(kPartition, O_RDWR);
  if (card_fd < 0) {
    FT_LOGE(1, "open %s failed", kPartition);
    show_failure(row, "未检测到存储卡");
  } else {
    ui_set_color(UI_COLOR_GREEN);
    row = ui_show_text(row, 0, "检测到存储卡");
    gr_flip();
    if (mount(kPartition, kMountPoint, "vfat", 0, nullptr) != 0) {
      FT_LOGE(2, "%s mount failed", kPartition);
    }
    size_fd = open(kCardSize, O_RDONLY);
    char text[kSizeRead + 1] = {0};
    int read_len = -1;
    unsigned long long sectors = 0;
    if (size_fd < 0) {
      FT_LOGE(3, "open %s failed", kCardSize);
    } else {
      read_len = static_cast<int>(read(size_fd, text, kSizeRead));
      if (read_len <= 0) {
        FT_LOGE(4, "read %s failed,read_len=%d", kCardSize, read_len);
        read_len = -1;
      } else if (!parse_sectors(text, static_cast<size_t>(read_len), &sectors)) {
        FT_LOGE_TEXT("mmitest %s holds no sector count", kCardSize);
        read_len = -1;
      }
    }
    if (read_len < 0) {
      show_failure(row, "存储卡容量检测失败!");
    } else {
      FT_LOGD("%s value = %lu, read_len = %d", kCardSize, static_cast<unsigned long>(sectors), read_len);
      ui_set_color(UI_COLOR_GREEN);
      row = ui_show_text(row, 0, "存储卡容量:");
      char line[48];
      snprintf(line, sizeof line, "%ld MB", static_cast<long>(sectors >> 11));
      row = ui_show_text(row, 0, line);
      gr_flip();
      if (!sdcard_rw()) {
        ui_set_color(UI_COLOR_GREEN);
        row = ui_show_text(row, 0, "读写测试成功!");
        gr_flip();
        ui_set_color(UI_COLOR_GREEN);
        ui_show_text(row, 0, "测试成功!");
        result = RESULT_PASS;
      } else {
        show_failure(row, "读写测试失败!");
      }
    }
  }
  gr_flip();
  sleep(2);
  if (size_fd >= 0) close(size_fd);
  if (card_fd >= 0) close(card_fd);
  save_result(CASE_TEST_SDCARD, result);
  return result;
}

int test_sdcard_pretest() {
  // The mount's outcome is not looked at: the partition's open decides.
  int status = system(kMountCommand);
  FT_LOGD("mmitest %s: status %d", kMountCommand, status);
  int fd = open(kPartition, O_RDWR);
  int result = RESULT_PASS;
  if (fd < 0) {
    FT_LOGE(9, "open %s failed", kPartition);
    result = RESULT_FAIL;
  } else {
    close(fd);
  }
  save_result(CASE_TEST_SDCARD, result);
  return result;
}
