// The WiFi chip and its simulated supplicant: the control protocol's
// answers, and the model's daemon life cycle over its real sockets.
#include "wifi_device.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "bridge.h"
#include "log_daemon.h"
#include "supplicant.h"
#include "sysfs.h"
#include "wake_locks.h"

namespace vphone {
namespace {

// The rows hold the awkward values: a comma inside an SSID, and a last entry whose flags and SSID
// are both empty.
const std::vector<AccessPoint> kThree = {
    {"02:1a:2b:3c:4d:01", "2437", "-45", "[WPA2-PSK-CCMP][ESS]", "Line-Office"},
    {"02:1a:2b:3c:4d:02", "5180", "-61", "[ESS]", "Guest, 5G"},
    {"02:1a:2b:3c:4d:03", "2412", "-80", "", ""},
};

// Calls supplicant_answer directly, with no sockets. Text and scan_started are checked separately
// because they can disagree: under kNoEvent a scan is answered "OK\n" with the flag false. The
// "IFNAME=wlan0 " prefix is optional, another interface gets "FAIL\n", and a prefix with no
// command after it counts as an unknown command.
TEST(Supplicant, AnswersTheCommandsTheLibrarySends) {
  struct Case {
    const char* command;
    ScanFault fault;
    const char* reply;
    bool scan;
  } cases[] = {
      {"IFNAME=wlan0 SCAN", ScanFault::kNone, "OK\n", true},
      {"SCAN", ScanFault::kNone, "OK\n", true},
      {"IFNAME=wlan0 SCAN", ScanFault::kRefused, "FAIL-BUSY\n", false},
      {"IFNAME=wlan0 SCAN", ScanFault::kNoEvent, "OK\n", false},
      {"IFNAME=wlan1 SCAN", ScanFault::kNone, "FAIL\n", false},
      {"IFNAME=wlan0 PING", ScanFault::kNone, "PONG\n", false},
      {"IFNAME=wlan0 SCAN_RESULTS", ScanFault::kNoResults, "FAIL\n", false},
      {"IFNAME=wlan0 SCAN_RESULTS", ScanFault::kEmpty,
       "bssid / frequency / signal level / flags / ssid\n", false},
      {"IFNAME=wlan0 REBOOT", ScanFault::kNone, "UNKNOWN COMMAND\n", false},
      {"IFNAME=wlan0", ScanFault::kNone, "UNKNOWN COMMAND\n", false},
  };
  for (const Case& c : cases) {
    SupplicantReply r = supplicant_answer(c.command, c.fault, kThree);
    EXPECT_EQ(r.text, c.reply) << c.command;
    EXPECT_EQ(r.scan_started, c.scan) << c.command;
  }
}

TEST(Supplicant, ResultsAreTheHeaderAndOneTabbedLinePerAccessPoint) {
  // Empty fields keep their tabs, so the third line ends in two tabs and a newline, and a reader
  // can still split it into five columns.
  EXPECT_EQ(supplicant_answer("IFNAME=wlan0 SCAN_RESULTS", ScanFault::kNone, kThree).text,
            "bssid / frequency / signal level / flags / ssid\n"
            "02:1a:2b:3c:4d:01\t2437\t-45\t[WPA2-PSK-CCMP][ESS]\tLine-Office\n"
            "02:1a:2b:3c:4d:02\t5180\t-61\t[ESS]\tGuest, 5G\n"
            "02:1a:2b:3c:4d:03\t2412\t-80\t\t\n");
}

TEST(Supplicant, AccessPointsComeFromTheStateInNumericOrder) {
  // The keys are in text order, where "wifi.ap.10" comes before "wifi.ap.2", so the expected one,
  // two, ten shows sorting by number. Dropped are the empty entry 3, entry 4 with two fields
  // instead of five, and the two keys that are not "wifi.ap." plus a number.
  std::vector<std::pair<std::string, std::string>> snapshot = {
      {"wifi.ap.1", "aa,1,2,f,one"},  {"wifi.ap.10", "cc,1,2,f,ten"},
      {"wifi.ap.2", "bb,1,2,f,two, with a comma"}, {"wifi.ap.3", ""},
      {"wifi.ap.4", "too,few"},       {"wifi.apx", "dd,1,2,f,x"},
      {"wifi.driver", "1"},
  };
  std::vector<AccessPoint> aps = access_points_of(snapshot);
  ASSERT_EQ(aps.size(), 3u);
  EXPECT_EQ(aps[0].ssid, "one");
  // The SSID is the last field and takes everything after the fourth comma, further commas
  // included.
  EXPECT_EQ(aps[1].ssid, "two, with a comma");
  EXPECT_EQ(aps[2].ssid, "ten");
}

// A phone's worth of context around one Wifi model, its sockets in a
// temporary directory.
class WifiModelTest : public ::testing::Test {
 protected:
  // Leaves attaching to each test, so that a test can declare faults first. The process id and
  // test name keep parallel runs out of each other's directories.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("wifi_test." + std::to_string(getpid()) + "." +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_ / "dev");
    state_.declare("wifi.ap.1", "02:1a:2b:3c:4d:01,2437,-45,[ESS],Line-Office");
  }
  void TearDown() override {
    // Detach comes before the directory is removed, because the model's sockets live in it. This
    // also runs after a refused attach, so detach() must cope with a model that never started.
    wifi_.detach();
    std::filesystem::remove_all(dir_);
  }
  bool attach() {
    // The context is a local that ends with this call; the state, log and other objects it is
    // built from are fixture members and live on.
    PhoneContext context{profile_, state_, sysfs_, bridge_, log_,
                         [this](const std::string& p) { return dir_.string() + p; }, "",
                         PhoneRoot::of(dir_)};
    std::string error;
    bool ok = wifi_.attach(context, &error);
    EXPECT_TRUE(ok) << error;
    return ok;
  }
  // Returns a descriptor the caller must close, or -1 if nothing accepts the connection, which
  // tests use as proof that the control interface is absent.
  int connect_supplicant() {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s",
                  (dir_ / "dev/socket/wpa_wlan0").c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }
  // Returns the next message on the socket, whatever it is. On an attached monitor that could be
  // an event, so the scan test sends its scan commands over a second connection.
  static std::string exchange(int fd, const std::string& command) {
    send(fd, command.data(), command.size(), 0);
    return receive(fd, 2000);
  }
  static std::string receive(int fd, int timeout_ms) {
    // Polling first turns a missing message into "(nothing)" after the timeout instead of a hung
    // test. The bracketed words cannot be mistaken for a supplicant reply.
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return "(nothing)";
    char buffer[8192];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    return n <= 0 ? "(closed)" : std::string(buffer, static_cast<size_t>(n));
  }

  std::filesystem::path dir_;
  Profile profile_;
  StateTree state_;
  SysFs sysfs_;
  BridgeServer bridge_;
  LogDaemon log_;
  // Declared last so that it is destroyed first, while the state tree it points to still exists.
  Wifi wifi_;
};

TEST_F(WifiModelTest, ScanResultsEventFollowsAnAcceptedScanAndStopTerminatesMonitors) {
  ASSERT_TRUE(attach());
  EXPECT_EQ(wifi_.control("supplicant start"), "error ENODEV");
  EXPECT_EQ(wifi_.control("driver load"), "ok");
  EXPECT_EQ(state_.get("wifi.driver"), "1");
  EXPECT_EQ(wifi_.control("supplicant start"), "ok");
  EXPECT_EQ(state_.get("wifi.iface.up"), "1");
  int monitor = connect_supplicant();
  int command = connect_supplicant();
  ASSERT_GE(monitor, 0);
  ASSERT_GE(command, 0);
  EXPECT_EQ(exchange(monitor, "ATTACH"), "OK\n");
  // Set after the supplicant has started, so the delay has to be read while running. The 2000 ms
  // below is only an upper limit on waiting.
  state_.set("wifi.scan.delay_ms", "50", nullptr);
  EXPECT_EQ(exchange(command, "IFNAME=wlan0 SCAN"), "OK\n");
  EXPECT_EQ(receive(monitor, 2000), "IFNAME=wlan0 <3>CTRL-EVENT-SCAN-STARTED ");
  EXPECT_EQ(receive(monitor, 2000), "IFNAME=wlan0 <3>CTRL-EVENT-SCAN-RESULTS ");
  EXPECT_EQ(exchange(command, "IFNAME=wlan0 SCAN_RESULTS"),
            "bssid / frequency / signal level / flags / ssid\n"
            "02:1a:2b:3c:4d:01\t2437\t-45\t[ESS]\tLine-Office\n");
  EXPECT_EQ(wifi_.control("ifc down wlan0"), "ok");
  EXPECT_EQ(state_.get("wifi.iface.up"), "0");
  EXPECT_EQ(wifi_.control("supplicant stop"), "ok");
  EXPECT_EQ(receive(monitor, 2000), "IFNAME=wlan0 <2>CTRL-EVENT-TERMINATING ");
  // This connection never sent ATTACH, so it sees the close without a terminating event.
  EXPECT_EQ(receive(command, 2000), "(closed)");
  EXPECT_LT(connect_supplicant(), 0);
  EXPECT_EQ(wifi_.control("driver unload"), "ok");
  EXPECT_EQ(wifi_.control("ifc down wlan0"), "error ENODEV");
  close(monitor);
  close(command);
  // The history shows the commands in order; ATTACH came on the monitor.
  // Each is recorded just after its reply goes out.
  auto history = state_.history("wifi.command");
  // Waits up to 100 times 10 ms for four entries: one from before the first command, then ATTACH,
  // SCAN and SCAN_RESULTS.
  for (int i = 0; i < 100 && history.size() < 4; ++i) {
    usleep(10 * 1000);
    history = state_.history("wifi.command");
  }
  ASSERT_GE(history.size(), 4u);
  EXPECT_EQ(history[1], "ATTACH");
  EXPECT_EQ(history[2], "IFNAME=wlan0 SCAN");
}

TEST_F(WifiModelTest, FaultsRefuseTheDriverOrHideTheControlInterface) {
  state_.declare("wifi.driver.fault", "fail");
  state_.declare("wifi.supplicant.fault", "silent");
  ASSERT_TRUE(attach());
  EXPECT_EQ(wifi_.control("driver load"), "error EIO");
  EXPECT_EQ(wifi_.control("driver status"), "unloaded");
  // Clearing the fault on the attached model is enough for the next load to succeed.
  state_.set("wifi.driver.fault", "", nullptr);
  EXPECT_EQ(wifi_.control("driver load"), "ok");
  EXPECT_EQ(wifi_.control("supplicant start"), "ok");
  EXPECT_EQ(state_.get("wifi.supplicant"), "running");
  EXPECT_LT(connect_supplicant(), 0);
}

TEST_F(WifiModelTest, AnUnknownFaultIsRefusedAtAttach) {
  state_.declare("wifi.scan.fault", "sometimes");
  // Builds its own context because the attach() helper records a failure when attaching is
  // refused.
  PhoneContext context{profile_, state_, sysfs_, bridge_, log_,
                       [this](const std::string& p) { return dir_.string() + p; }};
  std::string error;
  EXPECT_FALSE(wifi_.attach(context, &error));
  EXPECT_NE(error.find("wifi.scan.fault"), std::string::npos);
}

TEST(WakeLocksModel, TakesAndDropsNamedLocks) {
  Profile profile;
  StateTree state;
  SysFs sysfs;
  BridgeServer bridge;
  LogDaemon log;
  PhoneContext context{profile, state, sysfs, bridge, log, [](const std::string& p) { return p; }};
  WakeLocks locks;
  std::string error;
  ASSERT_TRUE(locks.attach(context, &error)) << error;
  EXPECT_EQ(locks.take("gps_native_test"), 15);
  // The count returned includes the newline, 6 for "other\n", but the stored name does not.
  EXPECT_EQ(locks.take("other\n"), 6);
  EXPECT_EQ(locks.take("gps_native_test"), 15);
  EXPECT_EQ(sysfs.show("/power/wake_lock"), "gps_native_test other\n");
  // Locks are not counted: one drop releases a name taken twice, and the next drop fails.
  EXPECT_EQ(locks.drop("gps_native_test"), 15);
  EXPECT_EQ(locks.drop("gps_native_test"), -EINVAL);
  EXPECT_EQ(locks.take(""), -EINVAL);
  EXPECT_EQ(state.get("wakelock.held"), "other");
  // Taking a held lock again still adds an entry, hence the repeated pair; the failed drop and the
  // empty name add none.
  EXPECT_EQ(state.history("wakelock.held"),
            (std::vector<std::string>{"", "gps_native_test", "gps_native_test other",
                                      "gps_native_test other", "other"}));
}

}  // namespace
}  // namespace vphone
