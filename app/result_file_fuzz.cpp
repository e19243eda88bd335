// Fuzz target: result files as another tool or a damaged partition may have
// left them: the bytes read into the two tables the way read_bin reads them
// (at most a table's size, a shorter file leaving the rest as it was), then
// the summary computed and every record's word looked up as the result
// lists and the automatic run's retest do.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "app/app.h"
#include "base/results.h"

static void load(ResultRecord* table, const uint8_t* data, size_t size) {
  std::memset(table, 0, sizeof(ResultRecord) * kCaseSlots);
  // An empty input may come as a null pointer, which memcpy must not get.
  if (size > 0) {
    std::memcpy(table, data, size < static_cast<size_t>(kResultFileSize) ? size : static_cast<size_t>(kResultFileSize));
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  load(phone_result_table, data, size);
  const size_t file_size = static_cast<size_t>(kResultFileSize);
  const uint8_t* board = size > file_size ? data + file_size : data;
  load(pcba_result_table, board, size > file_size ? size - file_size : size);
  for (ResultRecord* table : {phone_result_table, pcba_result_table}) {
    result_table_summarize(table);
    for (int k = 0; k < kCaseSlots; ++k) {
      const char* word = result_word(table[k].result);
      if (word == nullptr || word[0] == '\0') __builtin_trap();
    }
  }
  return 0;
}
