// The phone's /system/bin/setprop: sets a system property through the
// property service (which refuses a bad key or value).
//
//   setprop KEY VALUE
#include <cutils/properties.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) {
    bool help = argc == 2 && std::strcmp(argv[1], "--help") == 0;
    std::fprintf(help ? stdout : stderr, "usage: setprop KEY VALUE\n");
    return help ? 0 : 1;
  }
  if (property_set(argv[1], argv[2]) != 0) {
    std::fprintf(stderr, "setprop: failed to set property '%s' to '%s'\n", argv[1], argv[2]);
    return 1;
  }
  return 0;
}
