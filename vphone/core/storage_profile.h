// The partitions' profile section ([storage]), which the phone applies when
// it mounts them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "section.h"

namespace vphone {

// How a partition of the phone is there ([storage]): "present",
// "missing" (no mount point at all) or "read-only".
struct StorageProfile {
  std::string productinfo = "present";
  std::string data = "present";
};

// Reads [storage] into `out`; the message names the file, line and key.
bool read_storage_profile(const toml::node& node, StorageProfile* out, const std::string& file,
                          std::string* error);

}  // namespace vphone
