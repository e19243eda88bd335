// The socket through which the virtual phone's hardware modules and vendor
// libraries (the camera module, the fingerprint factory library), loaded
// into the phone's program, ask vphone for their simulated data. A module
// stands where a real one would talk to its kernel driver; here it sends
// one request line on a fresh connection to a stream socket in the phone's
// /dev/socket and gets one reply line back (platform/vphone's
// request_line does the phone's side).
//
// One service per model, each on a thread of its own. Requests are at most
// kMaxRequest bytes without a line break inside; anything longer, or a
// line not complete within kRequestTimeout, is closed without a reply, so
// the module sees the failure it would see from a driver that went away.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "phone_root.h"

namespace vphone {

class HalService {
 public:
  // Turns one request line (without its newline) into the reply line
  // (without its newline). Runs on the service's thread; must not block.
  using Handler = std::function<std::string(const std::string& request)>;

  static constexpr size_t kMaxRequest = 256;
  static constexpr std::chrono::milliseconds kRequestTimeout{2000};

  HalService();
  ~HalService();
  HalService(const HalService&) = delete;
  HalService& operator=(const HalService&) = delete;

  // Binds the socket at the phone's `path` (a stale socket there is
  // replaced) and serves it until stop().
  bool start(const PhoneRoot& root, const std::string& path, Handler handler, std::string* error);
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Splits a request line at single spaces: "init 2" -> {"init", "2"}.
std::vector<std::string> split_request(const std::string& line);
// A decimal int (optional '-') that fits in 32 bits; false for anything else.
bool parse_request_int(const std::string& text, int* out);

}  // namespace vphone
