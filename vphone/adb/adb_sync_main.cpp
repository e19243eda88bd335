// vphone-adb-sync: the debug bridge's file sync service, run by vphone in
// the phone's sandbox with the stream on its standard input and output.
#include <unistd.h>

#include <string>

#include "adb_sync.h"

int main() {
  vphone::PhoneRoot root;
  std::string error;
  if (!root.open("/", &error)) return 1;
  return vphone::adb::serve_sync(STDIN_FILENO, STDOUT_FILENO, root, vphone::adb::phone_partitions());
}
