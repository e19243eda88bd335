// vphone: the virtual phone. `vphone run` starts a phone and keeps it up;
// `vphone script FILE...` runs scenario scripts against fresh phones.
#include <cstdio>
#include <cstring>
#include <string>

static int usage() {
  std::fprintf(stderr,
               "usage: vphone run [--profile NAME|PATH] [--state DIR] [--fresh] [--port N]\n"
               "       vphone script FILE...\n");
  return 2;
}

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string command = argv[1];
  (void)command;
  return usage();
}
