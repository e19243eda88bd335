// Parsers of the texts the power and storage attributes hand the screens
// (see power_tests.h). Each works on a bounded buffer and never reads past
// the length it is given.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tests/power/power_tests.h"

bool parse_sectors(const char* text, size_t length, unsigned long long* sectors) {
  // A number of 64 bits takes at most 22 octal digits and a prefix; more
  // than this is no size the kernel prints.
  char buffer[40];
  size_t n = 0;
  size_t i = 0;
  while (i < length && (text[i] == ' ' || text[i] == '\t')) ++i;
  while (i < length && text[i] != '\0' && text[i] != '\n' && n + 1 < sizeof buffer) {
    buffer[n++] = text[i++];
  }
  buffer[n] = '\0';
  bool rest_blank = true;
  for (; i < length && text[i] != '\0'; ++i) {
    if (!isspace(static_cast<unsigned char>(text[i]))) rest_blank = false;
  }
  if (n == 0 || !rest_blank || !isdigit(static_cast<unsigned char>(buffer[0]))) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long value = strtoull(buffer, &end, 0);
  if (errno == ERANGE || end == buffer || *end != '\0') return false;
  *sectors = value;
  return true;
}
