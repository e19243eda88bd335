// What the audio service and the FM radio take from the program and the
// scenarios: command texts from the control pipe and station lists. The
// first byte picks the parser.
#include <cstdint>
#include <string>

#include "audio_service.h"
#include "fm_radio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) {
    std::vector<std::pair<int, int32_t>> stations;
    vphone::parse_fm_stations(text, &stations);
  } else {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string why;
    vphone::parse_audio_command(text, &pairs, &why);
  }
  return 0;
}
