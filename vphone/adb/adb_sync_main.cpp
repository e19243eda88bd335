// vphone-adb-sync: the debug bridge's file sync service, run by vphone in
// the phone's sandbox with the stream on its standard input and output.
#include <unistd.h>

#include "adb_sync.h"

int main() { return vphone::adb::serve_sync(STDIN_FILENO, STDOUT_FILENO, vphone::adb::phone_partitions()); }
