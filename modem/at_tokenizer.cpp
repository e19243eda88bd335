// A small tokenizer for modem reply texts such as "+CREG: 2,1" or
// "+EUICC: 0". Every function works on a cursor into a writable text: it
// advances the cursor in place and cuts the text into fields by writing
// NULs, so the fields it returns point into the caller's buffer. A null
// cursor means the text is used up; every function accepts one.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "modem/modem.h"

static int skip_past(char** cursor, char c) {
  if (cursor == nullptr) return -1;
  if (*cursor == nullptr) return -1;
  char* found = std::strchr(*cursor, c);
  if (found == nullptr) {
    *cursor = nullptr;
    return -1;
  }
  *cursor = found + 1;
  return 0;
}

int at_skip_past_colon(char** cursor) { return skip_past(cursor, ':'); }

int at_skip_past_newline(char** cursor) { return skip_past(cursor, '\n'); }

char* at_next_field(char** cursor) {
  if (cursor == nullptr) return nullptr;
  char* p = *cursor;
  if (p == nullptr) return nullptr;
  while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
  if (*p == '\0') {
    // Only blanks were left: an empty field, and nothing after it.
    *cursor = nullptr;
    return p;
  }
  if (*p == '"') {
    char* field = p + 1;
    char* close = std::strchr(field, '"');
    if (close == nullptr) {
      *cursor = nullptr;
      return field;
    }
    *close = '\0';
    char* comma = std::strchr(close + 1, ',');
    *cursor = comma != nullptr ? comma + 1 : close + 1 + std::strlen(close + 1);
    return field;
  }
  char* comma = std::strchr(p, ',');
  if (comma == nullptr) {
    *cursor = nullptr;
  } else {
    *comma = '\0';
    *cursor = comma + 1;
  }
  return p;
}

int at_next_number(char** cursor, int* out, int base, bool is_unsigned) {
  if (cursor == nullptr || *cursor == nullptr || out == nullptr) return -1;
  char* field = at_next_field(cursor);
  if (field == nullptr) return -1;
  char* end = nullptr;
  if (is_unsigned) {
    *out = static_cast<int>(std::strtoul(field, &end, base));
  } else {
    *out = static_cast<int>(std::strtol(field, &end, base));
  }
  return end == field ? -1 : 0;
}

int at_next_int(char** cursor, int* out) { return at_next_number(cursor, out, 10, false); }
