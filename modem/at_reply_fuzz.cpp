// Fuzz target: bytes from a modem port, cut into reply lines by the port
// reader, and each line through the tokenizer and the reply parsers of the
// SIM, emergency-call and calibration screens. The bytes reach the reader
// through a pipe written in full before reading (no thread per input), so a
// million inputs run in minutes.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "modem/modem.h"
#include "modem/telephony.h"

static constexpr size_t kMaxInput = 60000;  // below a pipe's default room

static void tokenize(const char* line) {
  static char copy[kAtLineBufferSize + 1];
  std::snprintf(copy, sizeof copy, "%s", line);
  char* cursor = copy;
  at_skip_past_colon(&cursor);
  int fields = 0;
  while (cursor != nullptr && fields++ < 64) {
    char* field = at_next_field(&cursor);
    if (field != nullptr) (void)std::strlen(field);
  }
  std::snprintf(copy, sizeof copy, "%s", line);
  cursor = copy;
  int value = 0;
  at_next_number(&cursor, &value, 16, true);
  at_next_int(&cursor, &value);
  at_skip_past_newline(&cursor);

  std::snprintf(copy, sizeof copy, "%s", line);
  sim_parse_state(copy);
  std::snprintf(copy, sizeof copy, "%s", line);
  tel_creg_registered(copy);

  static char items[kCaliMaxItems][kCaliItemSize];
  int n = cali_split_items(line, CaliList::kWcdma, items, kCaliMaxItems);
  if (n < 0 || n > kCaliMaxItems) __builtin_trap();
  for (int i = 0; i < n; ++i) {
    if (std::memchr(items[i], 0, kCaliItemSize) == nullptr) __builtin_trap();
  }
  char replaced[96];
  cali_replace_word(replaced, sizeof replaced, line, "BAND", "WCDMA BAND");
  if (std::memchr(replaced, 0, sizeof replaced) == nullptr) __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) size = kMaxInput;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) __builtin_trap();
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(pipe_fds[1], data + done, size - done);
    if (n <= 0) __builtin_trap();
    done += static_cast<size_t>(n);
  }
  // Every input ends its last line, so the port's buffer holds nothing of
  // it when the next input arrives on the same descriptor number.
  if (write(pipe_fds[1], "\r\n", 2) != 2) __builtin_trap();
  close(pipe_fds[1]);
  while (char* line = at_read_line(pipe_fds[0])) tokenize(line);
  close(pipe_fds[0]);
  return 0;
}
