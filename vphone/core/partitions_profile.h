// The partitions' profile section ([storage]), which the phone applies when
// it mounts them.
#pragma once

#include <string>

#include "section.h"

namespace vphone {

// How a partition of the phone is there ([storage]): "present",
// "missing" (no mount point at all), "read-only", or "full" (no free
// block: the program's writes past a file's end fail with ENOSPC, see
// preload/full_partition.h); "full" is for /productinfo only (the data
// partition is written by logcat too, which runs without the preload).
// The storage variables of the phone's environment are set only when the
// profile gives them a text.
struct StorageProfile {
  std::string productinfo = "present";
  std::string data = "present";
  std::string external_storage = "/sdcard";           // EXTERNAL_STORAGE
  std::string secondary_storage = "/storage/sdcard0";  // SECONDARY_STORAGE
};

// Reads [storage] into `out`; the message names the file, line and key.
bool read_storage_profile(const toml::node& node, StorageProfile* out, const std::string& file,
                          std::string* error);

}  // namespace vphone
