// The phone's property service on /dev/socket/property_service (protocol in
// platform/vphone/wire.h). Values start from the profile's [properties];
// scenarios and the viewer change them while the phone runs. A set of
// "sys.powerctl" is handed to the power handler, as init on a phone
// reboots or powers off when it is set.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vphone {

class PropertyService {
 public:
  using PowerHandler = std::function<void(const std::string& value)>;

  explicit PropertyService(std::map<std::string, std::string> initial);
  ~PropertyService();
  PropertyService(const PropertyService&) = delete;
  PropertyService& operator=(const PropertyService&) = delete;

  bool start(const std::string& socket_dir, std::string* error);
  void stop();
  void on_power(PowerHandler handler);

  std::string get(const std::string& key) const;
  void set(const std::string& key, const std::string& value);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vphone
