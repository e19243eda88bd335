// The mount service's request, as the phone's mount(2) (the preload) and
// its /system/bin/mount send it to vphone's block-device model on
// /dev/socket/vphone-mount: one request per connection, the five fields
// source, target, file system type, flags (decimal) and data, each ended
// by a NUL byte; the writer then shuts its side down. The answer is the
// errno of the mount as decimal text and a newline ("0" for success).
#pragma once

#include <stddef.h>

namespace vphone {

constexpr const char* kMountSocketPath = "/dev/socket/vphone-mount";
// The longest request the service reads; a longer one is refused (EINVAL).
constexpr size_t kMountRequestMax = 3 * 4096 + 128;

}  // namespace vphone
