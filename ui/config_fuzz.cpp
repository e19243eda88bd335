// Fuzz target: PCBA.conf as the program reads it at start-up, through its
// own file reader, with every problem the checking tool would report
// observed; then each line again through the three line parsers, the way
// the reader hands them a line. Every text field must end inside its buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/results.h"
#include "platform/testing/memory_file.h"
#include "ui/ui.h"

static void noticed(void*, int line, ConfigProblem, const char* detail) {
  if (line < 0) __builtin_trap();
  if (detail != nullptr) (void)std::strlen(detail);
}

static void check_terminated(const char* text, size_t size) {
  if (std::memchr(text, 0, size) == nullptr) __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    MemoryFile file(data, size);
    ConfigObserver observer{noticed, nullptr};
    parse_config(file.path(), &observer);
  }
  if (key_count < 0 || key_count > kMaxKeys) __builtin_trap();
  for (const KeyInfo& key : key_info) {
    check_terminated(key.name, sizeof key.name);
    check_terminated(key.label, sizeof key.label);
  }
  for (const char* name : {TS_DEV_NAME, ACC_DEV_NAME, PXY_DEV_NAME, LUX_DEV_NAME, HED_DEV_NAME,
                           HEK_DEV_NAME}) {
    check_terminated(name, kDeviceNameSize);
  }

  // The reader hands the line parsers at most 255 characters and the NUL.
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    char line[256];
    size_t n = end - start < sizeof line - 1 ? end - start : sizeof line - 1;
    std::memcpy(line, text.data() + start, n);
    line[n] = '\0';
    int id = -1;
    int flag = -1;
    parse_case_entries(line, &id, &flag);
    parse_sensor_entries(line);
    parse_key_entries(line);
    char field[8];
    copy_field(line, '\t', field, sizeof field);
    check_terminated(field, sizeof field);
    start = end + 1;
  }
  if (key_count < 0 || key_count > kMaxKeys) __builtin_trap();
  return 0;
}
