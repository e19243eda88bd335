// The sensor module access against the virtual phone's own sensors module
// and the sensor service behind it: the module is loaded once, a name is
// found by substring (the lower index first), an unlisted name reaches
// nothing, and a switch-on is off, on, then the period.
#include <gtest/gtest.h>
#include <hardware/hardware.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "module_loader.h"
#include "sensors_device.h"
#include "state_tree.h"
#include "tests/sensors/sensors_tests.h"

// The loader as the phone's, over the modules built for the phone, with a
// count of the calls.
static int loads = 0;
extern "C" int hw_get_module(const char* id, const hw_module_t** module) {
  ++loads;
  return vphone_hw::load_module(MODULE_DIR, "", id, id, module);
}

namespace {

std::string calls(const vphone::StateTree& state) {
  std::string text;
  for (const std::string& v : state.history("sensors.calls")) {
    if (!v.empty()) text += (text.empty() ? "" : " ") + v;
  }
  return text;
}

TEST(SensorHal, LoadsOnceFindsByNameAndSwitchesInOrder) {
  std::string name = "/hal-sensors-" + std::to_string(getpid());
  std::string socket = testing::TempDir() + name;
  vphone::SensorsProfile profile;
  profile.list = {{"Accelerometer Sensor", 1, 0, 10000},
                  {"Pressure", 6, 7, 10000},
                  {"Pressure Sensor (uncalibrated)", 6, 3, 10000}};
  vphone::StateTree state;
  vphone::Sensors sensors;
  std::string error;
  ASSERT_TRUE(sensors.start(profile, state, vphone::PhoneRoot::of(testing::TempDir()), name, &error))
      << error;
  setenv("VPHONE_SENSORS_SOCKET", socket.c_str(), 1);

  ASSERT_EQ(sensor_load(), 0);
  EXPECT_EQ(sensor_load(), 0);
  EXPECT_EQ(loads, 1) << "a second load must not touch the module";

  EXPECT_EQ(getSensorId("Pressure"), 1);
  EXPECT_EQ(getSensorId("pressure"), -1) << "names match case-sensitively";
  EXPECT_EQ(getSensorId("Sensor (unc"), 2) << "a part in the middle matches";

  EXPECT_EQ(sensor_enable("Magnetic field Sensor"), -1);
  EXPECT_EQ(sensor_disable("Magnetic field Sensor"), -1);
  EXPECT_EQ(calls(state), "") << "an unlisted name reaches nothing";

  EXPECT_EQ(sensor_enable("Pressure"), 1);
  EXPECT_EQ(calls(state), "off:7 on:7 delay:7:50000000");
  sensors_event_t events[4];
  int n = sensor_poll(events, 4);
  ASSERT_GT(n, 0);
  ASSERT_LE(n, 4);
  EXPECT_EQ(events[0].type, 6);
  EXPECT_EQ(sensor_disable("Pressure"), 1);
  EXPECT_EQ(calls(state), "off:7 on:7 delay:7:50000000 off:7");
  sensors.detach();
}

}  // namespace
