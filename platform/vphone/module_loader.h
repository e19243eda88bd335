// The hardware-module loader behind hw_get_module, with its directory and
// board name given, so that a unit test can load modules from a directory
// of its own.
#pragma once

#include <hardware/hardware.h>

namespace vphone_hw {

// The phone's module directory.
inline constexpr const char* kModuleDir = "/system/lib/hw";

// Tries "<dir>/<name>.<board>.so" (when `board` is not empty), then
// "<dir>/<name>.default.so", and returns hw_get_module's result for the
// first file that exists. `id` is the id the module must carry.
int load_module(const char* dir, const char* board, const char* name, const char* id,
                const hw_module_t** module);

}  // namespace vphone_hw
