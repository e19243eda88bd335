// The sensor hub's calibration attributes. The hub calibrates by itself:
// the program writes one short command per open of calibrator_cmd and
// reads a status number back from calibrator_data.
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "base/log.h"
#include "tests/sensors/sensors_tests.h"

static constexpr const char* kCommandPath = "/sys/class/zelk_sensorhub/sensor_hub/calibrator_cmd";
static constexpr const char* kDataPath = "/sys/class/zelk_sensorhub/sensor_hub/calibrator_data";
static constexpr int kStatusBytes = 128;

// The attribute is opened anew for each command, so one call makes one write, and the length
// passed leaves out the terminating zero.
int SenCaliCmd(const char* command) {
  if (command == nullptr) return -1;
  int fd = open(kCommandPath, O_WRONLY | O_NONBLOCK);
  if (fd < 0) return -1;
  size_t length = strlen(command);
  ssize_t written = write(fd, command, length);
  close(fd);
  // A failed write gives -1, which never equals the length, so this one test catches both errors
  // and short writes.
  if (written != static_cast<ssize_t>(length)) {
    FT_LOGD("cali_write_cmd ret is %d, byte is %d", static_cast<int>(written),
            static_cast<int>(length));
    return -1;
  }
  return 0;
}

void cali_send(const char* caller, const char* command) {
  int ret = SenCaliCmd(command);
  FT_LOGD_AS(caller, "sensor cali cmd write:%s, ret = %d", command, ret);
}

// Blanks, one optional sign, then digits up to the first other character: "  12 3" gives 12, and
// "+-5" gives 0 because the second sign ends the number.
int cali_parse_status(const char* text, int length) {
  int i = 0;
  while (i < length && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
  bool negative = false;
  if (i < length && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Growth stops once the value passes INT_MAX, so it stays below about 2.2e10 and cannot
    // overflow long long; later digits are only skipped.
    if (value <= INT_MAX) value = value * 10 + (text[i] - '0');
  }
  // Clamping comes before the sign is applied, so the lowest possible result is -2147483647.
  if (value > INT_MAX) value = INT_MAX;
  return static_cast<int>(negative ? -value : value);
}

int cali_read_status() {
  int fd = open(kDataPath, O_RDWR);
  if (fd < 0) {
    FT_LOGE(1, "open sensor cali data: %s faild", kDataPath);
    return -1;
  }
  // One byte more than is read, so the text is always terminated.
  char text[kStatusBytes + 1];
  memset(text, 0, sizeof text);
  ssize_t n = read(fd, text, kStatusBytes);
  // Catches both an empty read (0) and a read error (-1), so the parser gets at least one byte.
  if (n < 1) {
    FT_LOGE(2, "mmitest [fp:%d] read calibrator_data length error", fd);
    close(fd);
    return -1;
  }
  int value = cali_parse_status(text, static_cast<int>(n));
  FT_LOGD("calibrator_data = %s; %d", text, value);
  close(fd);
  return value;
}
