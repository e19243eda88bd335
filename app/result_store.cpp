// The result store: the two 256-byte result files in "/productinfo" that
// keep verdicts across reboots and that other factory tools read. Files are
// created once with their initial records, loaded once at start-up, and
// afterwards rewritten in place after every test; the in-memory tables are
// the authority in between.
//
// Each file gets its own table: the board file the board table, the
// whole-phone file the whole-phone table, each with a summary record
// computed over its own records. (Writing the whole-phone table into the
// board file too would overwrite the board results, among them the OTG and
// emergency-call verdicts that are kept there.)
//
// No failure here stops the program: a missing or read-only partition, a
// missing or short file are logged, and the tables keep what they have. A
// file this program creates is either its 256 initial bytes or not there.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/app.h"
#include "base/log.h"

std::mutex result_lock;

enum : int {
  kSiteChmodProductinfo = 1301,
  kSiteCreateBoard = 1302,
  kSiteWriteBoard = 1303,
  kSiteCreatePhone = 1304,
  kSiteWritePhone = 1305,
  kSiteOpenPhone = 1306,
  kSiteReadPhone = 1307,
  kSiteOpenBoard = 1308,
  kSiteReadBoard = 1309,
  kSiteWriteOpen = 1310,
  kSiteWrite = 1311,
  kSiteTruncate = 1312,
  kSiteRemoveUnwritten = 1313,
};

static bool file_exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

// A result file just created whose initial records did not all get
// written (a full partition) would stay short for ever: the next start
// finds it there and keeps it, and every reader of the format refuses it.
// It goes again, so that the next start creates it anew.
static void discard_unwritten(const char* path) {
  if (unlink(path) != 0) FT_LOGE(kSiteRemoveUnwritten, "mmitest remove %s failed.", path);
}

ResultRecord* result_table_for(const char* path) {
  if (path != nullptr && std::strcmp(path, kBoardResultPath) == 0) return pcba_result_table;
  return phone_result_table;
}

void result_file_initial(ResultRecord* out, bool board) {
  for (int k = 0; k < kCaseSlots; ++k) {
    out[k].type = board ? 1 : 0;
    out[k].id = static_cast<uint8_t>(k);
    out[k].support = case_enabled(static_cast<uint32_t>(k));
    out[k].result = RESULT_NOT_TESTED;
  }
  if (board) out[0].support = 0;
}

void result_table_summarize(ResultRecord* table) {
  int counted = 0;
  int passed = 0;
  for (int k = 0; k < static_cast<int>(CASE_SUMMARY); ++k) {
    const ResultRecord& r = table[k];
    if (r.support != 1) continue;
    // These cases are checked elsewhere on the line and never decide the
    // phone's overall verdict.
    if (r.id == CASE_TEST_RTC || r.id == CASE_TEST_OTG || r.id == CASE_TEST_TEL ||
        r.id == CASE_TEST_EMMC) {
      continue;
    }
    ++counted;
    if (r.result == RESULT_PASS) ++passed;
    if (r.result == RESULT_FAIL) {
      table[CASE_SUMMARY].result = RESULT_FAIL;
      break;
    }
  }
  if (passed == counted) table[CASE_SUMMARY].result = RESULT_PASS;
}

void test_result_mkdir() {
  ResultRecord records[kCaseSlots];
  int board_fd = -1;
  int phone_fd = -1;
  if (chmod("/productinfo", 0777) != 0) {
    FT_LOGE(kSiteChmodProductinfo, "mmitest chmod /productinfo failed.");
    return;
  }
  if (!file_exists(kBoardResultPath)) {
    board_fd = open(kBoardResultPath, O_RDWR | O_CREAT | O_CLOEXEC, 0777);
    if (board_fd < 0) {
      FT_LOGE(kSiteCreateBoard, "mmitest,create %s failed.", kBoardResultPath);
      return;
    }
    result_file_initial(records, true);
    ssize_t n = write(board_fd, records, sizeof records);
    if (n != static_cast<ssize_t>(sizeof records)) {
      if (n >= 0) errno = EIO;
      FT_LOGE(kSiteWriteBoard, "mmitest %s write_len = %d.", kBoardResultPath,
              static_cast<int>(n));
      close(board_fd);
      discard_unwritten(kBoardResultPath);
      return;
    }
    fsync(board_fd);
  }
  if (!file_exists(kPhoneResultPath)) {
    phone_fd = open(kPhoneResultPath, O_RDWR | O_CREAT | O_CLOEXEC, 0777);
    if (phone_fd < 0) {
      FT_LOGE(kSiteCreatePhone, "mmitest create %s failed.", kPhoneResultPath);
    } else {
      result_file_initial(records, false);
      ssize_t n = write(phone_fd, records, sizeof records);
      if (n != static_cast<ssize_t>(sizeof records)) {
        if (n >= 0) errno = EIO;
        FT_LOGE(kSiteWritePhone, "mmitest write %s failed! write_len = %d.", kPhoneResultPath,
                static_cast<int>(n));
        close(phone_fd);
        phone_fd = -1;
        discard_unwritten(kPhoneResultPath);
      } else {
        fsync(phone_fd);
      }
    }
  }
  if (board_fd >= 0) close(board_fd);
  if (phone_fd >= 0) close(phone_fd);
}

void read_bin() {
  int phone_fd = open(kPhoneResultPath, O_RDWR | O_CLOEXEC);
  if (phone_fd < 0) {
    FT_LOGE(kSiteOpenPhone, "mmitest open %s failed", kPhoneResultPath);
    return;
  }
  std::lock_guard<std::mutex> lock(result_lock);
  ssize_t n = read(phone_fd, phone_result_table, sizeof phone_result_table);
  if (n < 0) {
    FT_LOGE(kSiteReadPhone, "read %s failed,len = %d", kPhoneResultPath, static_cast<int>(n));
    close(phone_fd);
    return;
  }
  int board_fd = open(kBoardResultPath, O_RDWR | O_CLOEXEC);
  if (board_fd < 0) {
    FT_LOGE(kSiteOpenBoard, "mmitest open %s failed.", kBoardResultPath);
    close(phone_fd);
    return;
  }
  n = read(board_fd, pcba_result_table, sizeof pcba_result_table);
  if (n < 0) {
    FT_LOGE(kSiteReadBoard, "read %s failed, len = %d", kBoardResultPath, static_cast<int>(n));
  }
  close(board_fd);
  close(phone_fd);
}

void write_bin(const char* path) {
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    FT_LOGE(kSiteWriteOpen, "mmitest open %s failed.", path);
    return;
  }
  ResultRecord* table = result_table_for(path);
  std::unique_lock<std::mutex> lock(result_lock);
  result_table_summarize(table);
  ssize_t n = pwrite(fd, table, kResultFileSize, 0);
  if (n != kResultFileSize) {
    // A short write leaves a file other tools would misread: report it as
    // the failure it is.
    if (n >= 0) errno = EIO;
    FT_LOGE(kSiteWrite, "write %s failed,len = %d", path, static_cast<int>(n));
    lock.unlock();
    close(fd);
    return;
  }
  // A longer file (a damaged partition, an older tool) would stay longer
  // for ever, and every reader of the format refuses it: a written result
  // file is exactly its 256 bytes.
  if (ftruncate(fd, kResultFileSize) != 0) {
    FT_LOGE(kSiteTruncate, "mmitest truncate %s failed", path);
  }
  sync();
  lock.unlock();
  FT_LOGD("%s pcba_phone = %d,len = %d", path, pcba_phone, static_cast<int>(n));
  close(fd);
}
