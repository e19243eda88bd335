// Fuzz target of the mount service's request parser: the bytes a program
// in the phone sends to vphone.
#include <cstdint>
#include <string>

#include "storage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vphone::MountRequest request;
  vphone::parse_mount_request(std::string(reinterpret_cast<const char*>(data), size), &request);
  return 0;
}
