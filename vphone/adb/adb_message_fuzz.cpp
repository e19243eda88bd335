// The bridge's message reader and service names over hostile bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "adb_message.h"
#include "adb_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vphone::adb::MessageReader reader;
  reader.set_max_payload(4096);
  reader.feed(reinterpret_cast<const char*>(data), size);
  vphone::adb::Message m;
  std::string error;
  while (reader.next(&m, &error) == 1) {
    if (m.command == vphone::adb::kOpen) vphone::adb::parse_service(m.payload);
  }
  return 0;
}
