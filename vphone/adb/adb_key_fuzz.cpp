// The client key decoder over hostile key texts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "adb_key.h"

// A text that parses goes on to verify, with a token and signature of the right lengths, so
// OpenSSL runs on the accepted key too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vphone::adb::PublicKey key;
  std::string error;
  if (key.parse(std::string_view(reinterpret_cast<const char*>(data), size), &error)) {
    key.verify(std::string(vphone::adb::kTokenSize, 'x'), std::string(256, 'y'));
  }
  return 0;
}
