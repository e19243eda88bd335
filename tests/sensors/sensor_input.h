// Finding a kernel input device by its device name. The sensor, touch,
// headset and FM screens read their hardware straight from such a device
// rather than through the UI's input thread.
#pragma once

// Scans /dev/input/event0 .. event15 and returns a descriptor (read-only,
// non-blocking) of the first device whose name contains `pattern`
// (case-sensitive), or -1. The scan stops at the first missing node. The
// caller closes the descriptor.
int get_sensor_name(const char* pattern);
