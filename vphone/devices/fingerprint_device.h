// The fingerprint module behind its vendor's factory library
// (/system/lib/libfactorylib.so, built from vphone/hal/fingerprint). The
// library forwards each of its eight entry points to this model over
// /dev/socket/vphone_fingerprint ("call NAME" -> "ok RESULT").
//
// Mimics what the factory library reports of a module. Faithful: the five
// self-tests (bus, interrupt line, reset line, dead pixels, bubbles) each
// answer a result code, 0 for a good module, and are only meaningful
// between factory_init and factory_deinit (before, they answer -1, as a
// module that was never powered); finger_detect answers 0 only with a
// finger on the sensor. Simplified: no image is taken, the codes are the
// profile's and the state tree's numbers and nothing else, and the calls
// take no time.
//
// Which library the phone carries is the profile's [fingerprint] library:
// "present", "missing" (no file: the program's dlopen fails) or
// "incomplete" (a build without bubble_test). State keys: the five
// results fingerprint.spi_test ... fingerprint.bubble_test (any integer,
// set to fail a test), finger.on (0/1, the operator's finger), and the
// outputs fingerprint.powered (0/1) and fingerprint.call (the last call;
// its history is the call sequence, "none" before the first).
#pragma once

#include <memory>
#include <string>

#include "device.h"

namespace vphone {

class HalService;

class Fingerprint : public Device {
 public:
  Fingerprint();
  ~Fingerprint() override;
  bool attach(PhoneContext& phone, std::string* error) override;
  void on_boot() override;
  void detach() override;

  // The reply to one request line of the library.
  std::string handle(const std::string& request);

 private:
  StateTree* state_ = nullptr;
  LogDaemon* log_ = nullptr;
  int no_finger_ = 1;
  std::unique_ptr<HalService> service_;
};

}  // namespace vphone
