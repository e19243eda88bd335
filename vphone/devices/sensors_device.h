// The sensors behind the phone's sensors hardware module: vphone's side of
// vphone/hal/sensors (sensors.default.so), served on the Unix socket
// /dev/socket/vphone_sensors (see vphone/hal/sensors/sensors_wire.h).
//
// Mimics a sensor hub that the module drives: a fixed list of sensors,
// each with a handle, an Android type number and a shortest period; a
// sensor delivers samples only while it is active, one every period (a
// period shorter than the sensor's shortest is raised to it, as sensor
// drivers do); samples that the program does not read pile up in the
// socket and past its buffer are dropped, as a hub's FIFO overflows.
// Simplified: values come from the state tree (`sensor.accel` "x,y,z",
// `sensor.mag`, `sensor.gyro`, `sensor.pressure`, `sensor.light`,
// `sensor.proximity`), exactly, without noise; time stamps are
// CLOCK_MONOTONIC.
//
// Every activate and setDelay call the program makes is recorded, in
// order, as the history of `sensors.calls` ("off:H", "on:H",
// "delay:H:NS"); `sensors.active` lists the active handles.
//
// Profile: [sensors] module = "present" | "missing" (no .so in
// /system/lib/hw) | "open-fails" | "poll-fails" | "hostile", and the list
// as [[sensors.list]] name, type, handle, min_delay_us.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device.h"
#include "sensors_profile.h"
#include "unix_socket.h"

namespace vphone {

// The state key a sensor type's samples come from ("" for none).
std::string sensor_state_key(int type);

class Sensors : public Device {
 public:
  ~Sensors() override;
  bool attach(PhoneContext& phone, std::string* error) override;
  void on_boot() override;
  void detach() override;

  // Serves `socket_path` for a list of sensors; what attach() does after
  // reading the profile. For tests.
  bool start(const SensorsProfile& profile, StateTree& state, const PhoneRoot& root,
             const std::string& socket_path, std::string* error);

 private:
  struct Active {
    long long period_ns = 200000000;
    long long next_ns = 0;
    bool on = false;
  };
  struct Client {
    int fd = -1;
    std::string role;  // "", "ctl", "data"
    std::string input;
  };

  void serve();
  void handle_input(Client& client);
  std::string answer(const std::string& line);
  void send_due_samples(long long now_ns);
  void record(const std::string& call);
  void publish_active();

  SensorsProfile profile_;
  StateTree* state_ = nullptr;
  int listen_fd_ = -1;
  Waker waker_;
  std::thread thread_;
  bool stopping_ = false;
  std::mutex mutex_;
  std::map<int, Active> active_;  // by handle
  std::vector<Client> clients_;
};

}  // namespace vphone
