// Fuzz target: a scenario file as the runner reads it before it starts a
// phone: each line split into words (quotes and escapes), the step found
// among the verbs, and every word tried as a number of seconds.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<vphone::Verb> verbs = vphone::all_verbs();
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    std::vector<std::string> words;
    std::string error;
    if (vphone::split_script_line(line, &words, &error)) {
      size_t name_words = 0;
      const vphone::Verb* verb = vphone::find_verb(verbs, words, &name_words);
      if (verb != nullptr && name_words > words.size()) __builtin_trap();
      for (const std::string& word : words) {
        std::chrono::milliseconds ms{};
        vphone::parse_seconds(word, &ms);
      }
    } else if (error.empty()) {
      __builtin_trap();
    }
    start = end + 1;
  }
  return 0;
}
