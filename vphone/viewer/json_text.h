// The few pieces of JSON the viewer's server writes by hand: a quoted,
// escaped string. Bytes of 0x80 and up pass through, so UTF-8 stays UTF-8;
// the page decodes a broken sequence as U+FFFD.
#pragma once

#include <cstdio>
#include <string>

namespace vphone {

inline std::string json_string(const std::string& s) {
  std::string out = "\"";
  out.reserve(s.size() + 2);
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (u < 0x20 || u == 0x7f) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", u);
      out += b;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace vphone
