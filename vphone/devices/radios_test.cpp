// The Bluetooth controller and the GPS engine behind the hardware modules:
// their state values, and the controller's request and event order over
// its socket as the module meets it.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "bluetooth_device.h"
#include "bridge.h"
#include "gps_device.h"
#include "log_daemon.h"
#include "sysfs.h"

namespace vphone {
namespace {

// The address loses its colons and becomes lower case, and the name is written as hex. A value
// without a comma has no name, shown as "-", while a comma with nothing after it is an empty name,
// shown as "=". Only the first comma separates, so "a,b" stays one name, 612c62.
TEST(BtDeviceValue, AddressAndNameBecomeTheReportsProperties) {
  struct Case {
    const char* value;
    const char* line;
  } cases[] = {
      {"5E:A1:0C:00:01:01,Line Headset A1", "found 5ea10c000101 4c696e65204865616473657420413"
                                            "1"},
      {",Nameless", "found - 4e616d656c657373"},
      {"5E:A1:0C", "found 5ea10c -"},
      {"5E:A1:0C:00:01:02,", "found 5ea10c000102 ="},
      {"01:02:03:04:05:06,a,b", "found 010203040506 612c62"},
  };
  for (const Case& c : cases) {
    BtReport r;
    ASSERT_TRUE(parse_bt_device(c.value, &r)) << c.value;
    EXPECT_EQ(bt_found_line(r), c.line) << c.value;
  }
  BtReport r;
  // An empty value describes no device, which is how a declared device can be out of range.
  EXPECT_FALSE(parse_bt_device("", &r));
}

TEST(GpsReportLine, CountIsTheValuesUnlessTheEngineStatesAnother) {
  // Blanks around a value are dropped, but its digits are kept as written.
  EXPECT_EQ(gps_report_line("38.5,33.2, 30 ,28.7", ""), "4 38.5 33.2 30 28.7");
  EXPECT_EQ(gps_report_line("", ""), "0");
  EXPECT_EQ(gps_report_line("38,x,20", ""), "2 38 20");  // a value that is no number is dropped
  // A stated count is passed on unchecked, even when it is far above the values given or negative.
  EXPECT_EQ(gps_report_line("38,20", "1000"), "1000 38 20");
  EXPECT_EQ(gps_report_line("38", "-3"), "-3 38");
}

class RadiosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep test runs that share the temporary directory apart.
    dir_ = std::filesystem::temp_directory_path() /
           ("radios_test." + std::to_string(getpid()) + "." +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_ / "dev");
    std::filesystem::create_directories(dir_ / "system/lib/hw");
  }
  void TearDown() override {
    // Both devices let go before the directory their socket and modules live in is removed. This
    // runs for every test, so detach() must also accept a device that was never attached or whose
    // attach failed.
    bt_.detach();
    gps_.detach();
    std::filesystem::remove_all(dir_);
  }
  // The devices work on the fixture's own state, which lets a test change a key after attach and
  // read back what a device stored. Every phone path is placed under the temporary directory.
  PhoneContext context() {
    return PhoneContext{profile_, state_, sysfs_, bridge_, log_,
                        [this](const std::string& p) { return dir_.string() + p; }, "",
                        PhoneRoot::of(dir_)};
  }
  // Connects as the hardware module would; -1 means that nobody listens, so attach() must come
  // first.
  int connect_bt() {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (dir_ / "dev/socket/vphone_bt").c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }
  // The next line the controller sends, or "(nothing)" within the time.
  std::string next_line(int fd, int timeout_ms = 2000) {
    for (;;) {
      size_t nl = input_.find('\n');
      if (nl != std::string::npos) {
        std::string line = input_.substr(0, nl);
        input_.erase(0, nl + 1);
        return line;
      }
      pollfd p{fd, POLLIN, 0};
      // A poll error is reported as "(nothing)" too.
      if (poll(&p, 1, timeout_ms) <= 0) return "(nothing)";
      char buffer[4096];
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return "(closed)";
      input_.append(buffer, static_cast<size_t>(n));
    }
  }
  void say(int fd, const std::string& line) {
    std::string text = line + "\n";
    send(fd, text.data(), text.size(), 0);
  }

  std::filesystem::path dir_;
  Profile profile_;
  StateTree state_;
  SysFs sysfs_;
  BridgeServer bridge_;
  LogDaemon log_;
  Bluetooth bt_;
  Gps gps_;
  std::string input_;
};

TEST_F(RadiosTest, BluetoothAnswersEachRequestAndReportsOutcomesAsEvents) {
  // Settings are declared before attach so that the controller starts with them in place of its
  // defaults.
  state_.declare("bt.device.1", "5E:A1:0C:00:01:01,A");
  state_.declare("bt.device.2", "5E:A1:0C:00:01:01,A");
  state_.declare("bt.device.3", "");  // out of range
  state_.declare("bt.enable_delay_ms", "20");
  state_.declare("bt.found_delay_ms", "0");
  PhoneContext c = context();
  std::string error;
  ASSERT_TRUE(bt_.attach(c, &error)) << error;
  int fd = connect_bt();
  ASSERT_GE(fd, 0);
  say(fd, "discovery start");
  EXPECT_EQ(next_line(fd), "status 2");  // not ready: the adapter is off
  say(fd, "init");
  EXPECT_EQ(next_line(fd), "status 0");
  say(fd, "enable");
  EXPECT_EQ(next_line(fd), "status 0");
  // The status answers the request at once; the adapter's change follows as its own event after
  // the 20 ms delay.
  EXPECT_EQ(next_line(fd), "adapter 1");
  // This request ends up in bt.scan_mode, which is checked at the end and outlasts the disable.
  say(fd, "property 7 02");
  EXPECT_EQ(next_line(fd), "status 0");
  say(fd, "discovery start");
  EXPECT_EQ(next_line(fd), "status 0");
  EXPECT_EQ(next_line(fd), "discovery 1");
  EXPECT_EQ(next_line(fd), "found 5ea10c000101 41");
  EXPECT_EQ(next_line(fd), "found 5ea10c000101 41");  // in range twice: reported twice
  // The cancel comes while the discovery still runs, so it is the cancel that brings the one
  // "discovery 0".
  say(fd, "discovery cancel");
  EXPECT_EQ(next_line(fd), "status 0");
  EXPECT_EQ(next_line(fd), "discovery 0");
  say(fd, "disable");
  EXPECT_EQ(next_line(fd), "status 0");
  EXPECT_EQ(next_line(fd), "adapter 0");
  EXPECT_EQ(next_line(fd, 300), "(nothing)");  // the cancelled discovery's end never comes
  close(fd);
  EXPECT_EQ(state_.get("bt.scan_mode"), "2");
  EXPECT_EQ(state_.get("bt.adapter"), "0");
}

TEST_F(RadiosTest, BluetoothFaultsRefuseOrSilenceTheAdapter) {
  state_.declare("bt.fault.enable", "refused");
  state_.declare("bt.enable_delay_ms", "20");
  PhoneContext c = context();
  std::string error;
  ASSERT_TRUE(bt_.attach(c, &error)) << error;
  int fd = connect_bt();
  say(fd, "enable");
  // A refused enable fails in its status, and no event follows.
  EXPECT_EQ(next_line(fd), "status 1");
  // The fault is looked up at each request, so a change after attach takes effect on the next
  // enable. A silent adapter accepts the request but never reports a change; 300 ms is well past
  // the 20 ms delay.
  state_.set("bt.fault.enable", "silent", nullptr);
  say(fd, "enable");
  EXPECT_EQ(next_line(fd), "status 0");
  EXPECT_EQ(next_line(fd, 300), "(nothing)");
  close(fd);
}

TEST_F(RadiosTest, ModulesLeaveThePhoneWhenMissingAndUnknownFaultsAreRefused) {
  for (const char* name : {"bluetooth.default.so", "gps.default.so"}) {
    std::FILE* f = std::fopen((dir_ / "system/lib/hw" / name).c_str(), "w");
    std::fputs("module", f);
    std::fclose(f);
  }
  state_.declare("bt.module", "missing");
  state_.declare("gps.fault", "sometimes");
  PhoneContext c = context();
  std::string error;
  ASSERT_TRUE(bt_.attach(c, &error)) << error;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "system/lib/hw/bluetooth.default.so"));
  // The unknown fault makes attach() fail with the key's name in the message, and the GPS module
  // file stays.
  EXPECT_FALSE(gps_.attach(c, &error));
  EXPECT_NE(error.find("gps.fault"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "system/lib/hw/gps.default.so"));
}

TEST_F(RadiosTest, BluetoothKeysTakeOnlyTheirTypesValuesFromOutside) {
  PhoneContext c = context();
  std::string error;
  ASSERT_TRUE(bt_.attach(c, &error)) << error;
  struct Case {
    const char* key;
    const char* value;
    bool taken;
  };
  // The rows run in order on one state. Settings take values of their own type and range, with an
  // empty fault clearing it; 3600001 ms is just over an hour and too long. Keys that the
  // controller itself reports are refused, even with a value that would be valid for them.
  const Case cases[] = {
      {"bt.module", "missing", true},        {"bt.module", "banana", false},
      {"bt.fault.enable", "silent", true},   {"bt.fault.enable", "", true},
      {"bt.fault.enable", "sometimes", false}, {"bt.enable_delay_ms", "0", true},
      {"bt.enable_delay_ms", "soon", false}, {"bt.found_delay_ms", "-5", false},
      {"bt.discovery_ms", "3600001", false}, {"bt.adapter", "1", false},
      {"bt.discovering", "1", false},        {"bt.scan_mode", "2", false},
      {"bt.request", "enable", false},       {"bt.wake_alarms", "9", false},
  };
  for (const Case& k : cases) {
    error.clear();
    // set_input is the checked way in for outside values, unlike the set() used by the other
    // tests.
    EXPECT_EQ(state_.set_input(k.key, k.value, &error), k.taken) << k.key << "=" << k.value << ": " << error;
    if (!k.taken) {
      EXPECT_NE(error.find(k.key), std::string::npos) << error;
    }
  }
  // Refused values change nothing: the adapter is still off, and bt.module keeps "missing" after
  // "banana" was turned down.
  EXPECT_EQ(state_.get("bt.adapter"), "0");
  EXPECT_EQ(state_.get("bt.module"), "missing");
}

TEST_F(RadiosTest, GpsReportsOnlyWhileStartedAndFaultsFailTheirRequest) {
  state_.declare("gps.satellites", "38.5,20");
  PhoneContext c = context();
  std::string error;
  ASSERT_TRUE(gps_.attach(c, &error)) << error;
  // The requests go straight to answer(), so no connection or module is needed.
  EXPECT_EQ(gps_.answer("init"), "ok");
  EXPECT_EQ(gps_.answer("sv"), "none");
  EXPECT_EQ(gps_.answer("start"), "ok");
  EXPECT_EQ(gps_.answer("sv"), "2 38.5 20");
  EXPECT_EQ(state_.get("gps.engine"), "on");
  EXPECT_EQ(gps_.answer("stop"), "ok");
  EXPECT_EQ(gps_.answer("sv"), "none");
  // Of the three "sv" requests only the one made while the engine ran counts as a report.
  EXPECT_EQ(state_.get("gps.reports"), "1");
  state_.set("gps.fault", "init", nullptr);
  EXPECT_EQ(gps_.answer("init"), "error");
  state_.set("gps.fault", "start", nullptr);
  EXPECT_EQ(gps_.answer("start"), "error");
  // The history begins with the key's empty first value. "sv" is not recorded, being a poll, while
  // the two requests that failed are.
  EXPECT_EQ(state_.history("gps.request"),
            (std::vector<std::string>{"", "init", "start", "stop", "init", "start"}));
}

}  // namespace
}  // namespace vphone
