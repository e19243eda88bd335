// The phone's serial numbers, taken from the production-line record, and
// the chip's unique id, read from the efuse/OTP driver's uid node.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "info/info.h"

// ---- constants -------------------------------------------------------------

// The node of the efuse driver, relative to the working directory as the
// program has always opened it ("/" on the phone), and the OTP driver's.
static constexpr const char* kUidPath = "sys/class/misc/zelk_efuse_otp/uid";
static constexpr const char* kUidFallbackPath = "/sys/class/misc/zelk_otp_ap_efuse/uid";
static constexpr int kUidReadSize = 50;

// ---- serial numbers --------------------------------------------------------

static bool starts_alnum(const char* text) {
  return std::isalnum(static_cast<unsigned char>(text[0])) != 0;
}

// One serial number: the record's field when it starts with a letter or a
// digit, else the invalid text. `logs` are the three "out of" lines,
// logged under `func`.
static void get_sn(const char* func, const char* field, const char* invalid, const char* const logs[3],
                   char* buffer) {
  if (!phase_check.phase_check_valid) {
    FT_LOGD_AS(func, "%s", logs[0]);
    snprintf(buffer, kSnBufferSize, "%s", invalid);
  } else if (!starts_alnum(field)) {
    FT_LOGD_AS(func, "%s", logs[1]);
    snprintf(buffer, kSnBufferSize, "%s", invalid);
  } else {
    FT_LOGD_AS(func, "%s", logs[2]);
    // The field is at most sn_length (24 or 64) bytes, already terminated.
    snprintf(buffer, kSnBufferSize, "%.*s", phase_check.sn_length, field);
  }
}

void getSn1(char* buffer) {
  static const char* const logs[3] = {"mmitest out of sn11", "mmitest out of sn12",
                                      "mmitest out of sn13"};
  get_sn(__func__, phase_check.sn1, "Invalid sn1", logs, buffer);
  FT_LOGD("mmitest sn1=%s", buffer);
}

void getSn2(char* buffer) {
  static const char* const logs[3] = {"mmitest out of sn21", "mmitest out of sn22",
                                      "mmitest out of sn23"};
  get_sn(__func__, phase_check.sn2, "Invalid sn2", logs, buffer);
  FT_LOGD("mmitest sn2=%s", buffer);
}

// ---- chip id ---------------------------------------------------------------

void uid_from_text(const char* text, char* buffer, size_t size) {
  snprintf(buffer, size, "%s", "Invalid");
  const char* colon = std::strchr(text, ':');
  if (colon == nullptr || colon[1] == '\0') return;
  const char* id = colon + 2;
  const char* end = std::strchr(id, '\n');
  if (end == nullptr) return;
  int length = static_cast<int>(end - id);
  snprintf(buffer, size, "%.*s", length, id);
  FT_LOGD_AS("getUid", "mmitest out of uid: %s! uid length: %d! %d IN", buffer, length, 3);
  if (!starts_alnum(buffer)) {
    FT_LOGD_AS("getUid", "mmitest out of uid: %s! %d IN", buffer, 4);
    snprintf(buffer, size, "%s", "Invalid");
  }
}

void getUid(char* buffer) {
  snprintf(buffer, kUidSize, "%s", "Invalid");
  const char* path = kUidPath;
  int fd = open(path, O_RDONLY);
  if (fd < 0) {
    path = kUidFallbackPath;
    fd = open(path, O_RDONLY);
  }
  FT_LOGD("fd: %d! %d IN", fd, 1);
  if (fd < 0) {
    FT_LOGE(2, "can't get fstat! %d IN\n", 2);
    return;
  }
  char data[kUidReadSize + 1] = {};
  ssize_t n = read(fd, data, kUidReadSize);
  close(fd);
  FT_LOGD("%s data read ret: %d, size: %d, data: %s", path, static_cast<int>(n), kUidReadSize,
          data);
  if (n <= 0) return;
  uid_from_text(data, buffer, kUidSize);
}
