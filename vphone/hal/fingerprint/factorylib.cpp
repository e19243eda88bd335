// The fingerprint module's factory library (/system/lib/libfactorylib.so)
// on the virtual phone: the eight entry points a vendor's library exports
// for the factory test, each asking vphone's fingerprint model
// (vphone/devices/fingerprint.h) over /dev/socket/vphone_fingerprint what
// the module answers. The model decides every result; this library only
// carries the calls, so that what the program sees depends on the profile
// and the state tree alone.
//
// Built twice: complete, and (FACTORYLIB_INCOMPLETE) without bubble_test,
// the library of an older module generation that the program must refuse.
// When vphone cannot be reached every self-test reports -1, as a library
// whose module does not answer on its bus would.
#include <cstdlib>

#include "hal_client.h"

namespace {

constexpr const char* kSocket = "/dev/socket/vphone_fingerprint";

// The module's answer to one call: the reply "ok N" gives N, anything
// else -1.
int call(const char* name) {
  char reply[64];
  if (vphone_hal::request(kSocket, reply, sizeof reply, "call %s", name) < 0) return -1;
  if (reply[0] != 'o' || reply[1] != 'k' || reply[2] != ' ') return -1;
  char* end = nullptr;
  long value = std::strtol(reply + 3, &end, 10);
  if (end == reply + 3 || *end != '\0') return -1;
  return static_cast<int>(value);
}

}  // namespace

extern "C" {

[[gnu::visibility("default")]] void factory_init() { call("factory_init"); }
[[gnu::visibility("default")]] int spi_test() { return call("spi_test"); }
[[gnu::visibility("default")]] int interrupt_test() { return call("interrupt_test"); }
[[gnu::visibility("default")]] int reset_test() { return call("reset_test"); }
[[gnu::visibility("default")]] int deadpixel_test(int mode) {
  // The vendor's libraries know one mode, 0 (the whole array).
  return mode == 0 ? call("deadpixel_test") : -1;
}
#ifndef FACTORYLIB_INCOMPLETE
[[gnu::visibility("default")]] int bubble_test() { return call("bubble_test"); }
#endif
[[gnu::visibility("default")]] int finger_detect() { return call("finger_detect"); }
[[gnu::visibility("default")]] void factory_deinit() { call("factory_deinit"); }

}  // extern "C"
