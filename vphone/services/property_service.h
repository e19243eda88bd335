// The phone's property service on /dev/socket/property_service (protocol in
// platform/vphone/wire.h). Values start from the profile's [properties];
// scenarios and the viewer change them while the phone runs. A set of
// "sys.powerctl" from the phone is stored and handed to the power handler,
// as init on a phone reboots or powers off when it is set.
//
// Keys are property names as the phone's platform allows them: 1 to 31
// characters of letters, digits and "._-@:", no leading, trailing or
// doubled dot. Values are shorter than 92 bytes and hold no line break.
// A request that is not such a line within kMaxRequest bytes, or that does
// not arrive within kRequestTimeout, is refused and its connection closed
// (as is a client that has not taken its whole reply by then: a "list" is
// as long as the properties are many);
// a refused "get" gets no reply at all, so that the caller falls back to
// its default rather than taking an error text for a value.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "phone_root.h"

namespace vphone {

class PropertyService {
 public:
  using PowerHandler = std::function<void(const std::string& value)>;

  static constexpr size_t kMaxKey = 31;
  static constexpr size_t kMaxValue = 91;
  static constexpr size_t kMaxRequest = 512;
  static constexpr std::chrono::milliseconds kRequestTimeout{2000};

  explicit PropertyService(std::map<std::string, std::string> initial);
  ~PropertyService();
  PropertyService(const PropertyService&) = delete;
  PropertyService& operator=(const PropertyService&) = delete;

  // Binds property_service in the phone's directory `socket_dir` (created
  // when missing) and serves it on a thread of its own; a stale socket of
  // that name is replaced.
  bool start(const PhoneRoot& root, const std::string& socket_dir, std::string* error);
  void stop();
  // The handler runs on the service's thread after the phone's request has
  // been answered; it must not call stop().
  void on_power(PowerHandler handler);

  // "" when unset.
  std::string get(const std::string& key) const;
  // Stores a value from vphone's side (no power handling). Returns false,
  // storing nothing, when the key or the value breaks the rules above.
  bool set(const std::string& key, const std::string& value);

  static bool valid_key(const std::string& key);
  static bool valid_value(const std::string& value);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vphone
