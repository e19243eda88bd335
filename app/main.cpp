// Entry point of the factory test program. Until the start-up sequence is
// built it only announces itself and stays up, as the program never exits
// by itself.
#include <unistd.h>

#include "log.h"

int main() {
  FT_LOGD("mmitest factorytest start");
  for (;;) pause();
}
