// The system log for pcbaconf: the reader's log lines go to standard error
// with -v and are dropped otherwise, so that the tool's own report stays
// readable.
#include <android/log.h>

#include <cstdarg>
#include <cstdio>

extern bool pcbaconf_verbose;

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
  if (!pcbaconf_verbose) return 0;
  std::fprintf(stderr, "%c %s: ", prio >= ANDROID_LOG_ERROR ? 'E' : 'D', tag ? tag : "");
  va_list ap;
  va_start(ap, fmt);
  int n = std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  return n;
}
