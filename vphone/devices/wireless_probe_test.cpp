// The automatic run's background scans and pre-tests on a real phone:
// wireless_probe calls them in the sandbox as that run does, against the
// WiFi chip and the Bluetooth module, and these tests read its report.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "phone.h"
#include "test_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class WirelessProbeTest : public testing::Test {
 protected:
  void SetUp() override {
    state_dir_ = vphone::make_test_dir("wireless-probe").string();
    ASSERT_FALSE(state_dir_.empty());
  }
  void TearDown() override {
    phone_.reset();
    std::error_code ec;
    fs::remove_all(state_dir_, ec);
  }

  std::map<std::string, std::string> run(const std::map<std::string, std::string>& state) {
    vphone::Profile p;
    std::string error;
    EXPECT_TRUE(vphone::load_profile("default", &p, &error)) << error;
    for (const auto& [key, value] : state) p.state[key] = value;
    vphone::PhoneOptions options;
    options.state_dir = state_dir_;
    options.fresh = true;
    options.bin_dir = VPHONE_BIN_DIR;
    options.program = WIRELESS_PROBE;
    phone_ = std::make_unique<vphone::Phone>(p, options);
    EXPECT_TRUE(phone_->start(&error)) << error;
    std::map<std::string, std::string> values;
    for (int i = 0; i < 3000; ++i) {
      std::ifstream in(phone_->host_path("/productinfo/probe.txt"));
      std::string line;
      values.clear();
      while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
      }
      if (values.count("done")) return values;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "the probe did not finish";
    return values;
  }

  std::string state_dir_;
  std::unique_ptr<vphone::Phone> phone_;
};

// Regression: a start while WiFi was open and idle waited for ever on a
// semaphore nothing would signal.
TEST_F(WirelessProbeTest, BackgroundScansFindTheDefaultRadiosAndRepeatedStartsReturn) {
  auto r = run({});
  EXPECT_EQ(r["wifi_first"], "0");
  EXPECT_EQ(r["wifi_scanning"], "1");
  EXPECT_EQ(r["wifi_second"], "0");
  EXPECT_EQ(r["wifi_scanning_after_second"], "0");  // released by the scan's end
  EXPECT_EQ(r["wifi_count"], "3");
  EXPECT_EQ(r["wifi_third"], "0");
  EXPECT_LT(std::stol(r["wifi_third_ms"]), 1000);
  EXPECT_EQ(r["wifi_pretest"], "1");
  EXPECT_EQ(r["wifi_count_closed"], "0");
  EXPECT_EQ(r["bt_count"], "1");
  EXPECT_EQ(r["bt_running"], "0");
  EXPECT_EQ(r["bt_pretest"], "1");
  EXPECT_EQ(r["stored_wifi"], "1");
  EXPECT_EQ(r["stored_bt"], "1");
}

TEST_F(WirelessProbeTest, PretestsFailAfterScansThatFoundNothing) {
  auto r = run({{"wifi.scan.fault", "empty"}, {"bt.device.1", ""}, {"bt.discovery_ms", "2000"}});
  EXPECT_EQ(r["wifi_count"], "0");
  EXPECT_EQ(r["wifi_third"], "0");  // a new scan: nothing was found before
  EXPECT_EQ(r["wifi_pretest"], "2");
  EXPECT_EQ(r["bt_count"], "0");
  EXPECT_EQ(r["bt_pretest"], "2");
  EXPECT_EQ(r["stored_wifi"], "2");
  EXPECT_EQ(r["stored_bt"], "2");
}

}  // namespace
