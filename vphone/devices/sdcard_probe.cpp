// A small program run inside the phone's sandbox by storage_test: it runs
// the SD card pre-test of the automatic run (the shell's mount command,
// then the partition's open) and writes "result=N" to
// /productinfo/probe.txt. It then waits to be stopped, as the program
// never ends by itself.
#include <unistd.h>

#include <cstdio>

#include "tests/power/power_tests.h"

int main() {
  int result = test_sdcard_pretest();
  if (FILE* out = std::fopen("/productinfo/probe.txt", "w")) {
    std::fprintf(out, "result=%d\n", result);
    std::fclose(out);
  }
  for (;;) pause();
}
