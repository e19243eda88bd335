// The service behind the phone's /system/bin/screencap: the presented
// frame, as the screen shows it now, on /dev/socket/vphone_screencap
// (protocol in platform/vphone/wire.h), as a PNG or as the raw layout the
// phone's screencap writes without -p (width, height and format 1 as
// 32-bit little-endian words, then RGBA pixels). A blanked panel gives a
// black picture, as a capture of a dark display does; a phone that has
// shown nothing yet answers an error.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "device.h"

namespace vphone {

class Display;

class ScreenCapture : public Device {
 public:
  explicit ScreenCapture(Display* display) : display_(display) {}
  ~ScreenCapture() override;
  bool attach(PhoneContext& phone, std::string* error) override;
  void detach() override;

  // The reply to one request line ("png" or "raw"), without its framing.
  bool capture(const std::string& request, std::string* bytes, std::string* error);

 private:
  void serve();

  Display* display_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::thread thread_;
};

}  // namespace vphone
