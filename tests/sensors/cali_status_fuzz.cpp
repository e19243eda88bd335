// Fuzz target: the hub's status text, as many bytes as a read may give
// (the buffer is not terminated).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tests/sensors/sensors_tests.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 128) size = 128;
  // A copy of exactly `size` bytes on the heap, so that a read past it is
  // caught by the address sanitizer.
  char* text = static_cast<char*>(std::malloc(size > 0 ? size : 1));
  if (size > 0) std::memcpy(text, data, size);
  cali_parse_status(text, static_cast<int>(size));
  std::free(text);
  return 0;
}
