// The file sync service (`adb push`, `adb pull`, `adb ls`): requests of an
// id and a 32-bit little-endian length, then that many bytes.
//
//   STAT path       -> "STAT" mode size mtime (all 0: no such file)
//   LIST path       -> one "DENT" mode size mtime namelen name per entry, "DONE"
//   RECV path       -> "DATA" len bytes ... "DONE" 0, or "FAIL" len message
//   SEND path,mode  <- "DATA" len bytes ... "DONE" mtime; -> "OKAY" 0 or "FAIL"
//   QUIT            ends the service
//
// Runs in the phone's sandbox as its root (vphone-adb-sync), so a path
// means what it means to the program, read-only and missing partitions
// included. Every path is reached through the phone's root as vphone's
// own accesses are (phone_root.h): it must lie in one of the partitions,
// holds no "..", and is walked one name at a time without following a
// link, so a link the program planted leads the service nowhere, neither
// to the host's files nor to the phone's /proc. A listing and STAT show a
// link as a link, and a push may make one. Paths are at most 1024 bytes,
// data chunks at most 64 KiB; a request that breaks that ends the service.
#pragma once

#include <string>
#include <vector>

#include "phone_root.h"

namespace vphone::adb {

inline constexpr size_t kSyncMaxPath = 1024;
inline constexpr size_t kSyncMaxData = 64 * 1024;

// The phone's partitions, as the sandbox shows them below its root.
std::vector<std::string> phone_partitions();

// Serves requests from `in` with replies to `out` until QUIT, the end of
// input, or a broken request; paths are reached through `root` and must
// lie in one of `partitions` ("/data", ...). Returns 0 after QUIT or the
// end of input, 1 after a broken request.
int serve_sync(int in, int out, const PhoneRoot& root, const std::vector<std::string>& partitions);

}  // namespace vphone::adb
