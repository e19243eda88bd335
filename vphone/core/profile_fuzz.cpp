// Fuzz target of the profile loader: the bytes of a profile file, through
// the UTF-8 check, the TOML parser and every section reader.
#include <cstdint>
#include <string>

#include "profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vphone::Profile profile;
  std::string error;
  // A base profile is looked for beside the path, where there is none.
  vphone::read_profile_text(std::string(reinterpret_cast<const char*>(data), size),
                            "/nonexistent/fuzz.toml", &profile, &error);
  return 0;
}
