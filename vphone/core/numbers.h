// Whole numbers in decimal, as scenario steps, viewer requests and device
// attributes give them.
#pragma once

#include <string_view>

namespace vphone {

// Reads `text` as an optional '-' and decimal digits, nothing else (no
// blanks, no '+'), within [min, max]. Leaves `*out` alone and returns false
// otherwise, also for values too large for a long long.
inline bool parse_int(std::string_view text, long long min, long long max, long long* out) {
  size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
  if (i == text.size()) return false;
  bool negative = i == 1;
  unsigned long long magnitude = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    if (magnitude > (~0ULL >> 1) / 10) return false;
    magnitude = magnitude * 10 + static_cast<unsigned>(text[i] - '0');
  }
  if (magnitude > (~0ULL >> 1)) return false;
  long long value = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
  if (value < min || value > max) return false;
  *out = value;
  return true;
}

inline bool parse_int(std::string_view text, int min, int max, int* out) {
  long long value = 0;
  if (!parse_int(text, static_cast<long long>(min), static_cast<long long>(max), &value)) {
    return false;
  }
  *out = static_cast<int>(value);
  return true;
}

}  // namespace vphone
