// Fuzzes the GPS test's reading of a satellite report: any stated count
// and any values in the report's list.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tests/wireless/wireless_tests.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  GpsSvStatus status{};
  if (size > 0) memcpy(&status, data, size < sizeof status ? size : sizeof status);
  gps_sv_status_cb(&status);
  if (gps_sv_count < 0 || gps_sv_count > GPS_MAX_SVS) __builtin_trap();
  if (gps_good_satellites() > gps_sv_count) __builtin_trap();
  return 0;
}
