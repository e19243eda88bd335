// The system log for fuzz targets: every line is formatted (so a bad
// format argument still shows under the sanitizers) and dropped.
#include <android/log.h>

#include <cstdarg>
#include <cstdio>

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
  (void)prio;
  (void)tag;
  char line[1024];
  va_list args;
  va_start(args, fmt);
  int n = vsnprintf(line, sizeof line, fmt, args);
  va_end(args);
  return n;
}
