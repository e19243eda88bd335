// The phone's /system/bin/getprop: prints a system property from the
// property service, or DEFAULT (empty) when it is unset; without a key,
// every property as "[KEY]: [VALUE]", one a line, by key.
//
//   getprop [KEY [DEFAULT]]
#include <cutils/properties.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

void collect(const char* key, const char* value, void* cookie) {
  (*static_cast<std::map<std::string, std::string>*>(cookie))[key] = value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 3 || (argc >= 2 && std::strcmp(argv[1], "--help") == 0)) {
    std::fprintf(argc == 2 ? stdout : stderr, "usage: getprop [KEY [DEFAULT]]\n");
    return argc == 2 ? 0 : 1;
  }
  if (argc == 1) {
    std::map<std::string, std::string> all;
    int rc = property_list(collect, &all);
    for (const auto& [key, value] : all) std::printf("[%s]: [%s]\n", key.c_str(), value.c_str());
    if (rc != 0) {
      std::fprintf(stderr, "getprop: the property service cannot be reached\n");
      return 1;
    }
    return 0;
  }
  char value[PROPERTY_VALUE_MAX];
  property_get(argv[1], value, argc == 3 ? argv[2] : "");
  std::printf("%s\n", value);
  return 0;
}
