// Modem start-up and the readback reader: the query sequence over scripted
// modems on socket pairs, the thread's property handling, the open loop's
// logging, the port table, and the readback reader's draining and logging.
#include <android/log.h>
#include <cutils/properties.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "modem/fake_modem.h"
#include "modem/modem.h"
#include "modem/modem_init.h"
#include "platform/testing/test_log.h"

using fake_modem::Answer;
using fake_modem::FakeModem;
using fake_modem::lines;
using ::testing::ElementsAreArray;

// The properties the code under test reads, set by each test.
static std::mutex g_property_mutex;
static std::map<std::string, std::string> g_properties;

extern "C" int property_get(const char* key, char* value, const char* default_value) {
  std::lock_guard<std::mutex> lock(g_property_mutex);
  auto it = g_properties.find(key);
  const char* text = it != g_properties.end() && !it->second.empty()
                         ? it->second.c_str()
                         : (default_value != nullptr ? default_value : "");
  std::snprintf(value, PROPERTY_VALUE_MAX, "%s", text);
  return static_cast<int>(std::strlen(value));
}

namespace {

void set_properties(std::map<std::string, std::string> properties) {
  std::lock_guard<std::mutex> lock(g_property_mutex);
  g_properties = std::move(properties);
}

void reset_modem_state() {
  at_channel_fd[0] = 0;
  at_channel_fd[1] = 0;
  modem_count = 0;
  modem_init_done = false;
  for (char* text : {modem_version, cali_info, cali_info1, cali_info2}) {
    std::memset(text, 0, kCaliInfoSize);
  }
  std::memset(modem_imei1, 0, kModemImeiSize);
  std::memset(modem_imei2, 0, kModemImeiSize);
}

class ModemStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    log_capture::clear();
    reset_modem_state();
  }
  void TearDown() override { reset_modem_state(); }
};

// ---------------------------------------------------------------------------
// The query sequence

using Replies = std::map<std::string, std::string>;

const std::string kDigits1023(1023, '7');
const std::string kDigits1020(1020, '5');
const std::string kDigits127(127, '3');

struct StartupCase {
  const char* name;
  bool lte;
  int count;
  Replies channel1_replies;  // over the healthy modem's answers
  Replies channel2_replies;
  std::vector<std::string> channel1_commands;
  std::vector<std::string> channel2_commands;
  std::string version, cali, cali1, cali2, imei1, imei2;
  bool done;
  const char* log;  // a line some case must log, or null
};

void PrintTo(const StartupCase& c, std::ostream* os) { *os << c.name; }

Replies healthy_channel1() {
  return {{"AT+CGMR", lines({"VPMODEM_V1.0", "OK"})},
          {"AT+SGMR=1,0,3,0", lines({"0:GSM calibrated Pass", "OK"})},
          {"AT+SGMR=1,0,3,1", lines({"1:BAND1 Pass", "OK"})},
          {"AT+SGMR=1,0,3,3", lines({"2:BAND3 Not", "OK"})},
          {"AT+CGSN", lines({"860000000000011", "OK"})}};
}

Replies healthy_channel2() { return {{"AT+CGSN", lines({"860000000000029", "OK"})}}; }

const std::vector<std::string> kWQueries = {"AT",  "AT+SMMSWAP=0",    "AT+CGMR",
                                            "AT+SGMR=1,0,3,0", "AT+SGMR=1,0,3,1",
                                            "AT+CGSN", "AT+SFUN=2"};

const StartupCase kStartupCases[] = {
    {"WModemTwoSims", false, 2, {}, {}, kWQueries, {"AT+CGSN", "AT+SFUN=2"}, "VPMODEM_V1.0",
     "0:GSM calibrated PassBIT", "1:BAND1 PassBIT", "", "860000000000011", "860000000000029",
     true, "modem_init_func: get modem version[12]: VPMODEM_V1.0\n"},
    {"LteModemOneSim", true, 1, {}, {},
     {"AT", "AT+CGMR", "AT+SGMR=1,0,3,0", "AT+SGMR=1,0,3,1", "AT+SGMR=1,0,3,3", "AT+CGSN"}, {},
     "VPMODEM_V1.0", "0:GSM calibrated PassBIT", "1:BAND1 PassBIT", "2:BAND3 NotBIT",
     "860000000000011", "", true, "modem_init_func: get cali info2[11]: 2:BAND3 NotBIT\n"},
    {"CaliReplyEndingInBitGetsBitTwice", false, 1,
     {{"AT+SGMR=1,0,3,0", lines({"0:GSM Pass BIT", "OK"})}}, {},
     {"AT", "AT+CGMR", "AT+SGMR=1,0,3,0", "AT+SGMR=1,0,3,1", "AT+CGSN", "AT+SFUN=2"}, {},
     "VPMODEM_V1.0", "0:GSM Pass BITBIT", "1:BAND1 PassBIT", "", "860000000000011", "", true,
     nullptr},
    // The failed query's own text stays empty too, not only the later ones.
    {"FailingVersionQueryStopsTheSequence", false, 2,
     {{"AT+CGMR", lines({"VPMODEM_V9", "ERROR"})}}, {}, {"AT", "AT+SMMSWAP=0", "AT+CGMR"}, {},
     "", "", "", "", "", "", false, nullptr},
    {"FailingCaliQueryKeepsEarlierTexts", true, 1,
     {{"AT+SGMR=1,0,3,1", lines({"1:BAND1 Pa", "ERROR"})}}, {},
     {"AT", "AT+CGMR", "AT+SGMR=1,0,3,0", "AT+SGMR=1,0,3,1"}, {}, "VPMODEM_V1.0",
     "0:GSM calibrated PassBIT", "", "", "", "", false, nullptr},
    {"FailingFirstAtStopsAtOnce", false, 2, {{"AT", lines({"ERROR"})}}, {}, {"AT"}, {}, "", "",
     "", "", "", "", false, nullptr},
    {"FailingSecondImeiStops", false, 2, {}, {{"AT+CGSN", lines({"ERROR"})}},
     {"AT", "AT+SMMSWAP=0", "AT+CGMR", "AT+SGMR=1,0,3,0", "AT+SGMR=1,0,3,1", "AT+CGSN"},
     {"AT+CGSN"}, "VPMODEM_V1.0", "0:GSM calibrated PassBIT", "1:BAND1 PassBIT", "",
     "860000000000011", "", false, nullptr},
    {"SimOpenFailureIsOnlyLogged", false, 2, {{"AT+SFUN=2", lines({"ERROR"})}}, {}, kWQueries,
     {"AT+CGSN", "AT+SFUN=2"}, "VPMODEM_V1.0", "0:GSM calibrated PassBIT", "1:BAND1 PassBIT", "",
     "860000000000011", "860000000000029", true,
     "modem_init_func: AT+SFUN=2 open sim card 0 failed\n"},
    {"RepliesFillTheirTextsExactly", false, 1,
     {{"AT+CGMR", lines({kDigits1023.c_str(), "OK"})},
      {"AT+SGMR=1,0,3,0", lines({kDigits1020.c_str(), "OK"})},
      {"AT+CGSN", lines({kDigits127.c_str(), "OK"})}},
     {}, {"AT", "AT+CGMR", "AT+SGMR=1,0,3,0", "AT+SGMR=1,0,3,1", "AT+CGSN", "AT+SFUN=2"}, {},
     kDigits1023, kDigits1020 + "BIT", "1:BAND1 PassBIT", "", kDigits127, "", true, nullptr},
    {"CaliReplyTooLongForItsTextStops", false, 1,
     {{"AT+SGMR=1,0,3,0", lines({(kDigits1020 + "5").c_str(), "OK"})}}, {},
     {"AT", "AT+CGMR", "AT+SGMR=1,0,3,0"}, {}, "VPMODEM_V1.0", "", "", "", "", "", false,
     "recv too many word, (1021) > (1020)"},
};

Answer answer_from(const Replies& replies, const std::string& command) {
  auto it = replies.find(command);
  return Answer{{0, it != replies.end() ? it->second : lines({"OK"})}};
}

class StartupTest : public ModemStateTest, public ::testing::WithParamInterface<StartupCase> {};

TEST_P(StartupTest, QueriesAndCachedTexts) {
  const StartupCase& c = GetParam();
  Replies replies1 = healthy_channel1();
  for (const auto& [k, v] : c.channel1_replies) replies1[k] = v;
  Replies replies2 = healthy_channel2();
  for (const auto& [k, v] : c.channel2_replies) replies2[k] = v;
  FakeModem channel1;
  FakeModem channel2;
  channel1.set_script([&](const std::string& cmd) { return answer_from(replies1, cmd); });
  channel2.set_script([&](const std::string& cmd) { return answer_from(replies2, cmd); });
  at_channel_fd[0] = channel1.port();
  if (c.count == 2) at_channel_fd[1] = channel2.port();
  modem_count = c.count;

  EXPECT_EQ(modem_run_startup_queries(c.lte), c.done);

  EXPECT_THAT(channel1.commands(), ElementsAreArray(c.channel1_commands));
  EXPECT_THAT(channel2.commands(), ElementsAreArray(c.channel2_commands));
  EXPECT_EQ(modem_version, c.version);
  EXPECT_EQ(cali_info, c.cali);
  EXPECT_EQ(cali_info1, c.cali1);
  EXPECT_EQ(cali_info2, c.cali2);
  EXPECT_EQ(modem_imei1, c.imei1);
  EXPECT_EQ(modem_imei2, c.imei2);
  EXPECT_EQ(modem_init_done.load(), c.done);
  // Released on every way out, so the emergency-call test can go on.
  EXPECT_TRUE(modem_lock.try_lock());
  modem_lock.unlock();
  if (c.log != nullptr) {
    EXPECT_TRUE(log_capture::contains(c.log)) << log_capture::dump();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, StartupTest, ::testing::ValuesIn(kStartupCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModemStateTest, QueriesWaitForModemLock) {
  FakeModem channel1;
  channel1.set_script([](const std::string& cmd) { return answer_from(healthy_channel1(), cmd); });
  at_channel_fd[0] = channel1.port();
  modem_count = 1;
  std::unique_lock<std::mutex> held(modem_lock);
  auto done = std::async(std::launch::async, [] { return modem_run_startup_queries(true); });
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_TRUE(channel1.commands().empty());
  held.unlock();
  EXPECT_TRUE(done.get());
}

// ---------------------------------------------------------------------------
// The thread's properties

struct CountCase {
  const char* name;
  std::map<std::string, std::string> properties;
  int count;
  const char* log;
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

const CountCase kCountCases[] = {
    {"CountMissing", {}, 0, "modem_init_func: mmitest get ro.modem.w.count = 0\n"},
    {"CountThree", {{"ro.modem.w.count", "3"}}, 3,
     "modem_init_func: mmitest get ro.modem.w.count = 3\n"},
    {"LteCountMissing", {{"persist.modem.l.enable", "1"}, {"ro.modem.w.count", "2"}}, 0,
     "modem_init_func: mmitest get ro.modem.l.count = 0\n"},
    {"CountNotANumber", {{"ro.modem.w.count", "two"}}, 0,
     "modem_init_func: mmitest get ro.modem.w.count = 0\n"},
};

class InvalidCountTest : public ModemStateTest, public ::testing::WithParamInterface<CountCase> {};

// With no valid count the thread opens nothing (a real open of the phone's
// node would wait for ever here) and leaves every text empty.
TEST_P(InvalidCountTest, OpensNothingAndCachesNothing) {
  const CountCase& c = GetParam();
  set_properties(c.properties);
  auto ended = std::make_shared<std::promise<void>>();
  auto ended_future = ended->get_future();
  std::thread([ended] {
    modem_init_func(nullptr);
    ended->set_value();
  }).detach();
  ASSERT_EQ(ended_future.wait_for(std::chrono::seconds(3)), std::future_status::ready);

  EXPECT_EQ(modem_count.load(), c.count);
  EXPECT_TRUE(log_capture::contains(c.log)) << log_capture::dump();
  EXPECT_FALSE(log_capture::contains("open ")) << log_capture::dump();
  EXPECT_FALSE(log_capture::contains("start-up: opening channels")) << log_capture::dump();
  EXPECT_TRUE(log_capture::contains("modem_init_func: mmitest modem start-up: stopped\n"))
      << log_capture::dump();
  EXPECT_EQ(at_channel_fd[0].load(), 0);
  EXPECT_EQ(at_channel_fd[1].load(), 0);
  EXPECT_FALSE(modem_init_done.load());
  for (const char* text : {modem_version, cali_info, cali_info1, cali_info2, modem_imei1,
                           modem_imei2}) {
    EXPECT_STREQ(text, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, InvalidCountTest, ::testing::ValuesIn(kCountCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModemStateTest, FlavourIsReadAfreshEachTime) {
  set_properties({});
  EXPECT_FALSE(modem_is_lte());
  set_properties({{"persist.modem.l.enable", "1"}});
  EXPECT_TRUE(modem_is_lte());
  set_properties({{"persist.modem.l.enable", "0"}});
  EXPECT_FALSE(modem_is_lte());
}

TEST(ModemPorts, PortTableOfBothFlavours) {
  struct Row {
    ModemPort port;
    const char* lte;
    const char* w;
  };
  const Row rows[] = {
      {ModemPort::kSimChannel1, "/dev/stty_lte1", "/dev/stty_w1"},
      {ModemPort::kSimChannel2, "/dev/stty_lte4", "/dev/stty_w4"},
      {ModemPort::kReadback0, "/dev/stty_lte0", "/dev/stty_w0"},
      {ModemPort::kReadback1, "/dev/stty_lte3", "/dev/stty_w3"},
      {ModemPort::kEmergency, "/dev/stty_lte2", "/dev/stty_w2"},
  };
  for (const Row& row : rows) {
    EXPECT_STREQ(modem_port_path(row.port, true), row.lte);
    EXPECT_STREQ(modem_port_path(row.port, false), row.w);
  }
}

// ---------------------------------------------------------------------------
// Opening a channel that appears late

TEST_F(ModemStateTest, LatePortIsOpenedAndTheWaitLogsOnceASecond) {
  char dir[] = "/tmp/modem_open_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/stty_w1";
  std::thread appear([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1400));
    FILE* f = std::fopen(path.c_str(), "w");
    if (f != nullptr) std::fclose(f);
  });
  int fd = modem_open_channel(path.c_str());
  appear.join();

  EXPECT_GT(fd, 0);
  const std::string head = "modem_init_func: open " + path + " = ";
  EXPECT_EQ(log_capture::count(head + "-1\n"), 1) << log_capture::dump();
  int periodic = log_capture::count(head + "-1, ");
  EXPECT_GE(periodic, 1) << log_capture::dump();
  EXPECT_LE(periodic, 2) << log_capture::dump();
  EXPECT_EQ(log_capture::count(head + std::to_string(fd) + "\n"), 1) << log_capture::dump();
  EXPECT_THAT(log_capture::dump(), ::testing::ContainsRegex(" = -1, [0-9]+ attempts\n"));
  if (fd > 0) close(fd);
  std::remove(path.c_str());
  rmdir(dir);
}

// ---------------------------------------------------------------------------
// Readback port reader

int pending_bytes(int fd) {
  int n = -1;
  return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

TEST(ReadbackReader, DrainsItsPort) {
  log_capture::clear();
  // The reader runs for the life of the process: its descriptors stay open.
  static int sv[2] = {-1, -1};
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, nullptr, test_channel_init, &sv[0]), 0);
  const std::string chatter(6000, 'u');
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(write(sv[1], chatter.data(), chatter.size()),
              static_cast<ssize_t>(chatter.size()));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (pending_bytes(sv[0]) != 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(pending_bytes(sv[0]), 0);
  }
  EXPECT_FALSE(log_capture::contains("length error")) << log_capture::dump();
}

TEST(ReadbackReader, PortThatFailedToOpenIsLoggedOnceASecond) {
  log_capture::clear();
  static int bad_fd = -1;
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, nullptr, test_channel_init, &bad_fd), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::string line =
      "test_channel_init: mmitest [fp:-1] read stty_lte0 length error[9][Bad file "
      "descriptor][4121]\n";
  int logged = log_capture::count(line);
  EXPECT_GE(logged, 2) << log_capture::dump();
  EXPECT_LE(logged, 3) << log_capture::dump();
  for (const auto& l : log_capture::lines()) {
    if (l.text == line) {
      EXPECT_EQ(l.priority, ANDROID_LOG_ERROR);
    }
  }
}

}  // namespace
