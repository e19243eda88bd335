// What the headset and FM screens take from the hardware: the jack node's
// text and input event records. The first byte picks the reader; the rest
// is the node's bytes or a run of records.
#include <cstdint>
#include <cstring>

#include "tests/audio/audio_tests.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  size_t length = size - 1;
  if (data[0] & 1) {
    headset_parse_state(bytes, static_cast<int>(length > 64 ? 64 : length));
    return 0;
  }
  HeadsetEventState state;
  for (size_t at = 0; at + sizeof(input_event) <= length; at += sizeof(input_event)) {
    input_event event;
    std::memcpy(&event, bytes + at, sizeof event);
    headset_keypressed(event);
    handle_headset_input(event, &state);
  }
  return 0;
}
