/*
 * Turns TOML text into a table, or into a message with the path and the reason. parse_toml() first
 * refuses text that is not UTF-8, then runs the library's parser, whose failed checks reach
 * toml_check_failed() and are left in a thread-local variable. That variable is cleared before the
 * parse and read right after it, so parses on different threads do not mix.
 */
#include "toml_checked.h"

#include <algorithm>

namespace vphone {

namespace {

thread_local const char* g_failed_check = nullptr;

// The line of byte `offset` (1-based).
long line_of(std::string_view text, size_t offset) {
  return 1 + std::count(text.begin(), text.begin() + static_cast<long>(std::min(offset, text.size())), '\n');
}

}  // namespace

void toml_check_failed(const char* expression) noexcept {
  // The first failure is kept because later ones may just follow from it. The text is a literal
  // made by TOML_ASSERT, so storing the pointer is enough.
  if (!g_failed_check) g_failed_check = expression;
}

bool is_utf8(std::string_view text, size_t* bad_at) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    unsigned char c = s[i];
    size_t length;
    unsigned min;
    unsigned cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      length = 2, min = 0x80, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3, min = 0x800, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4, min = 0x10000, cp = c & 0x07;
    } else {
      *bad_at = i;
      return false;
    }
    if (n - i < length) {
      *bad_at = i;
      return false;
    }
    for (size_t k = 1; k < length; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) {
        *bad_at = i;
        return false;
      }
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // The bytes C0 AF decode to 0x2F, below the two-byte minimum 0x80, and are refused as
    // overlong; ED A0 80 gives the surrogate 0xD800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      *bad_at = i;
      return false;
    }
    i += length;
  }
  return true;
}

bool parse_toml(std::string_view text, const std::string& path, toml::table* out,
                std::string* error) {
  size_t bad = 0;
  if (!is_utf8(text, &bad)) {
    *error = path + ":" + std::to_string(line_of(text, bad)) + ": not UTF-8 text (byte " +
             std::to_string(bad) + ")";
    return false;
  }
  g_failed_check = nullptr;
  toml::parse_result parsed = toml::parse(text, path);
  const char* failed = g_failed_check;
  g_failed_check = nullptr;
  // An ordinary parse error is reported ahead of a failed check, since it knows its line.
  if (!parsed) {
    const toml::parse_error& err = parsed.error();
    *error = path + ":" + std::to_string(err.source().begin.line) + ": " +
             std::string(err.description());
    return false;
  }
  if (failed) {
    *error = path + ": not a TOML file the loader can read (the parser's check \"" +
             std::string(failed) + "\" failed)";
    return false;
  }
  *out = std::move(parsed).table();
  return true;
}

}  // namespace vphone
