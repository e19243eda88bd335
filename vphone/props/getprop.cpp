// The phone's /system/bin/getprop: prints a system property from the
// property service, or DEFAULT (empty) when it is unset.
//
//   getprop KEY [DEFAULT]
#include <cutils/properties.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || std::strcmp(argv[1], "--help") == 0) {
    std::fprintf(argc == 2 ? stdout : stderr, "usage: getprop KEY [DEFAULT]\n");
    return argc == 2 ? 0 : 1;
  }
  char value[PROPERTY_VALUE_MAX];
  property_get(argv[1], value, argc == 3 ? argv[2] : "");
  std::printf("%s\n", value);
  return 0;
}
