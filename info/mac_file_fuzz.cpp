// Fuzz target: a MAC address file (the Bluetooth or WiFi configuration file
// a factory tool wrote) read the way the information screens read it, and
// the address written back as text.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "info/info.h"
#include "platform/testing/memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryFile file(data, size);
  MacAddress mac{};
  read_mac_from_file(file.path(), &mac);
  char text[18];
  mac_to_text(&mac, text, sizeof text);
  if (std::memchr(text, 0, sizeof text) == nullptr || std::strlen(text) != 17) __builtin_trap();
  return 0;
}
