// The sensor models: the hub's calibration answers, the raw reports of the
// sensor input devices, and the service behind the sensors module (list,
// recorded calls, samples only from active sensors).
#include <gtest/gtest.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "../hal/sensors/sensors_wire.h"
#include "sensor_hub_device.h"
#include "sensor_inputs.h"
#include "sensors_device.h"
#include "state_tree.h"

namespace vphone {
namespace {

// Runs the same opening commands under different faults and compares what data() returns after the
// last one. Each case has its own hub, so no step carries over.
TEST(SensorHubCalibration, StatusFollowsTheStepsAndTheSensorsFault) {
  struct Case {
    const char* fault;  // for type 1
    std::vector<std::string> commands;
    std::string data;
  } cases[] = {
      {"", {"0 1 1", "1 1 1"}, "2\n"},
      {"", {"0 1 1", "1 1 1", "3 1 1"}, "0\n"},
      {"stuck", {"0 1 1", "1 1 1"}, "0\n"},
      {"fails", {"0 1 1", "1 1 1", "3 1 1"}, "1\n"},
      {"empty", {"0 1 1", "1 1 1"}, ""},
      // Another sensor's fault does not touch type 4; the manual proximity
      // commands have two or three fields.
      {"stuck", {"0 4 1", "1 4 1"}, "2\n"},
      {"", {"0 8 5", "1 8", "3 8"}, "0\n"},
  };
  for (const Case& c : cases) {
    SensorHubProfile p;
    // An empty fault adds no entry to the map at all, rather than an entry with empty text.
    if (*c.fault) p.faults[1] = c.fault;
    SensorHubCalibration hub(p);
    // Commands must be accepted in the faulty cases too: a fault shows only in data().
    for (const std::string& command : c.commands) EXPECT_TRUE(hub.command(command)) << command;
    EXPECT_EQ(hub.data(), c.data) << c.fault << " " << c.commands.back();
  }
}

TEST(SensorHubCalibration, RefusesWhatIsNotNumbers) {
  SensorHubCalibration hub(SensorHubProfile{});
  // Covers too few fields, letters, too many fields, a number too large and an overlong line.
  const std::string bads[] = {"", "1", "a b", "1 1 1 1", "1 99999999", std::string(100, '1')};
  for (const std::string& bad : bads) {
    EXPECT_FALSE(hub.command(bad)) << bad;
  }
  // The same hub still takes a good command after the refusals, here with a trailing newline.
  EXPECT_TRUE(hub.command("0 2 1\n"));
}

// Values are scaled and then rounded to the nearest integer: -9.8 at scale 1 becomes -10, and
// 9.806 at scale 1000 becomes 9806. Unreadable text still yields three events, all 0.
TEST(SensorInputEvents, RawUnitsReportsAndFaults) {
  struct Case {
    const char* kind;
    double scale;
    const char* report;
    const char* fault;
    const char* value;
    std::vector<InputEventSpec> expected;
  } cases[] = {
      {"accel", 1, "abs", "none", "9,-9.8,0", {{EV_ABS, ABS_X, 9}, {EV_ABS, ABS_Y, -10}, {EV_ABS, ABS_Z, 0}}},
      {"accel", 1000, "abs", "none", "9.806,10.5,11", {{EV_ABS, 0, 9806}, {EV_ABS, 1, 10500}, {EV_ABS, 2, 11000}}},
      {"accel", 1, "msc", "none", "1,2,3", {{EV_MSC, 0, 1}, {EV_MSC, 1, 2}, {EV_MSC, 2, 3}}},
      {"accel", 1, "abs", "none", "junk", {{EV_ABS, 0, 0}, {EV_ABS, 1, 0}, {EV_ABS, 2, 0}}},
      {"proximity", 1, "abs", "none", "5", {{EV_ABS, ABS_DISTANCE, 5}}},
      {"light", 1, "abs", "none", "310", {{EV_ABS, ABS_MISC, 310}}},
      {"light", 1, "abs", "silent", "310", {}},
      {"light", 1, "abs", "hostile", "310", {{EV_ABS, ABS_RX, INT_MIN}, {EV_MSC, 7, INT_MAX}, {EV_ABS, ABS_MISC, INT_MIN}}},
  };
  for (const Case& c : cases) {
    SensorInputProfile p{c.kind, "dev", c.scale, c.report, c.fault};
    std::vector<InputEventSpec> got = sensor_input_events(p, c.value);
    // Stops the test on a size mismatch, since the loop below indexes both vectors by the size of
    // one.
    ASSERT_EQ(got.size(), c.expected.size()) << c.kind << " " << c.value;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].type, c.expected[i].type) << c.value << " #" << i;
      EXPECT_EQ(got[i].code, c.expected[i].code) << c.value << " #" << i;
      EXPECT_EQ(got[i].value, c.expected[i].value) << c.value << " #" << i;
    }
  }
}

// Runs the real service on a socket in the test directory and talks to it as the module would,
// through start() and without a whole phone.
class SensorService : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side off each other's socket.
    std::string name = "/sensors-" + std::to_string(getpid());
    path_ = testing::TempDir() + name;
    SensorsProfile p;
    // The fields are name, type, handle and shortest period, so the pressure sensor has type 6 and
    // handle 5.
    p.list = {{"Accelerometer Sensor", 1, 0, 10000}, {"Pressure", 6, 5, 10000}};
    // Declared before start(), whose own default for this key is 1013.2; the sample test expects
    // 1013.5 to survive.
    state_.declare("sensor.pressure", "1013.5");
    std::string error;
    ASSERT_TRUE(sensors_.start(p, state_, PhoneRoot::of(testing::TempDir()), name, &error)) << error;
  }
  void TearDown() override { sensors_.detach(); }

  // The role must end in a newline, because the service acts on whole lines. EXPECT is used since
  // ASSERT cannot return from a function with a result.
  int connect_as(const char* role) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(write(fd, role, strlen(role)), static_cast<ssize_t>(strlen(role)));
    return fd;
  }
  // Reads one byte at a time so that nothing after the end marker is consumed. After 5 s of
  // silence or a closed socket it returns what it has, and the caller's comparison fails instead
  // of hanging.
  static std::string read_until(int fd, const std::string& end) {
    std::string got;
    char c;
    while (got.size() < end.size() || got.compare(got.size() - end.size(), end.size(), end) != 0) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0 || read(fd, &c, 1) != 1) break;
      got += c;
    }
    return got;
  }
  // Whether a sample arrives within `ms`.
  static bool sample(int fd, int ms, vphone_sensors::Sample* out) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    // A stream may deliver a sample in pieces; MSG_WAITALL waits for the whole structure.
    return recv(fd, out, sizeof *out, MSG_WAITALL) == static_cast<ssize_t>(sizeof *out);
  }

  std::string path_;
  StateTree state_;
  // Declared after state_ and so destroyed before it: the service thread uses the state tree until
  // it is stopped.
  Sensors sensors_;
};

TEST_F(SensorService, ListsTheProfilesSensors) {
  int fd = connect_as("list\n");
  // The reply puts the handle before the type, so the pressure line reads 5 and then 6.
  EXPECT_EQ(read_until(fd, "end\n"),
            "mode present\nsensor 0 1 10000 Accelerometer Sensor\nsensor 5 6 10000 Pressure\nend\n");
  close(fd);
}

TEST_F(SensorService, SamplesOnlyWhileActiveAndCallsAreRecorded) {
  int data = connect_as("data\n");
  int ctl = connect_as("ctl\n");
  vphone_sensors::Sample s{};
  // 300 ms is longer than the default period of 200 ms, so a sensor wrongly left on would have
  // delivered by now.
  EXPECT_FALSE(sample(data, 300, &s)) << "no sensor is active";

  // The first request switches off a sensor that is already off; it must still succeed and be
  // recorded.
  for (const char* request : {"activate 5 0\n", "activate 5 1\n", "delay 5 50000000\n"}) {
    ASSERT_EQ(write(ctl, request, strlen(request)), static_cast<ssize_t>(strlen(request)));
    // Waiting for each answer ensures that the request has been carried out before the next step.
    EXPECT_EQ(read_until(ctl, "\n"), "0\n") << request;
  }
  ASSERT_TRUE(sample(data, 2000, &s));
  EXPECT_EQ(s.handle, 5);
  EXPECT_EQ(s.type, 6);
  EXPECT_FLOAT_EQ(s.values[0], 1013.5f);
  EXPECT_EQ(state_.get("sensors.active"), "5");

  // Handle 9 is not in the list, so the call must be refused and must stay out of the history
  // checked below.
  const char* unknown = "activate 9 1\n";
  ASSERT_EQ(write(ctl, unknown, strlen(unknown)), static_cast<ssize_t>(strlen(unknown)));
  EXPECT_NE(read_until(ctl, "\n"), "0\n");

  const char* off = "activate 5 0\n";
  ASSERT_EQ(write(ctl, off, strlen(off)), static_cast<ssize_t>(strlen(off)));
  EXPECT_EQ(read_until(ctl, "\n"), "0\n");
  // 200 ms of silence spans four periods of 50 ms, enough to tell that the socket has been
  // emptied.
  while (sample(data, 200, &s)) {
  }  // what was sent before the switch-off
  EXPECT_FALSE(sample(data, 300, &s)) << "the sensor was switched off";

  std::string calls;
  // Empty entries are skipped because the key is declared with an empty value, which is not a
  // call.
  for (const std::string& v : state_.history("sensors.calls")) calls += v.empty() ? "" : v + " ";
  EXPECT_EQ(calls, "off:5 on:5 delay:5:50000000 off:5 ");
  close(ctl);
  close(data);
}

}  // namespace
}  // namespace vphone
