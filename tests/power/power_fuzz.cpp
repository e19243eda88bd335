// Fuzz target of the power and storage screens' parsers: the same bytes
// as a block device's size, as a current or voltage text (cut to the
// screen's 32-byte buffer and terminated), and as 50 current samples.
#include <cstdint>
#include <cstring>

#include "tests/power/power_tests.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  unsigned long long sectors = 0;
  parse_sectors(text, size < 64 ? size : 64, &sectors);

  char buffer[32] = {0};
  if (size > 0) memcpy(buffer, data, size < sizeof buffer - 1 ? size : sizeof buffer - 1);
  int value = charge_atoi(buffer);

  int samples[50];
  for (int i = 0; i < 50; ++i) {
    int v = value;
    if (size >= 4) memcpy(&v, data + (static_cast<size_t>(i) * 4) % (size - 3), sizeof v);
    samples[i] = v;
  }
  int sum = 0;
  charge_average(samples, 50, &sum);

  // The OTG nodes are read into 10- and 12-byte buffers.
  char status[13] = {0};
  if (size > 0) memcpy(status, data, size < 12 ? size : 12);
  otg_typec_role(status);
  otg_typea_status(status, buffer);
  otg_usb3_status(buffer, status);
  return 0;
}
