// Fuzz target: the production-line record as the miscdata partition hands
// it over, the station rows the screen builds from it, and the same bytes
// as the text of a uid node (read the way getUid reads it: 50 bytes at most).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "info/info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PhaseCheck record;
  phase_check_parse(data, size, &record);
  char row[64];
  for (int i = 0; i < record.stations_kept; ++i) station_row(record, i, row, sizeof row);
  // Every text the screen shows must be terminated within its buffer.
  if (std::memchr(record.sn1, 0, sizeof record.sn1) == nullptr) __builtin_trap();
  if (std::memchr(record.sn2, 0, sizeof record.sn2) == nullptr) __builtin_trap();
  char text[51] = {};
  if (size > 0) std::memcpy(text, data, size < 50 ? size : 50);
  char uid[kUidSize];
  uid_from_text(text, uid, sizeof uid);
  if (std::memchr(uid, 0, sizeof uid) == nullptr) __builtin_trap();
  return 0;
}
