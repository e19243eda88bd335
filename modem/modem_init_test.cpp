// Modem start-up and the readback reader: the query sequence against the
// virtual phone's modem model (its ports at /dev/stty_* of a bench of device
// models), the thread's property handling, the open loop's logging, the
// port table, and the readback reader's draining and logging.
#include <android/log.h>
#include <fcntl.h>
#include <unistd.h>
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

#include "modem/modem.h"
#include "modem/modem_init.h"
#include "platform/testing/test_log.h"
#include "vphone/testbed/testbed.h"

using ::testing::ElementsAreArray;

// The properties the code under test reads, set by each test.
static std::mutex g_property_mutex;
// Guarded by g_property_mutex, because InvalidCountTest runs modem_init_func, and so property_get,
// on a thread other than the one that fills the map.
static std::map<std::string, std::string> g_properties;

// Takes the place of the cutils function for the code linked into this test. A key that is absent
// or holds an empty text yields the default: with no properties set, modem_is_lte compares
// "not_find" with "1" and reports the W modem, and modem_read_count parses "" to 0.
extern "C" int property_get(const char* key, char* value, const char* default_value) {
  std::lock_guard<std::mutex> lock(g_property_mutex);
  auto it = g_properties.find(key);
  const char* text = it != g_properties.end() && !it->second.empty()
                         ? it->second.c_str()
                         : (default_value != nullptr ? default_value : "");
  // Cuts a longer text to PROPERTY_VALUE_MAX - 1 characters, the buffer size callers provide; the
  // returned length is that of the cut text.
  std::snprintf(value, PROPERTY_VALUE_MAX, "%s", text);
  return static_cast<int>(std::strlen(value));
}

namespace {

// Replaces the whole map, so a property set by an earlier test does not linger.
void set_properties(std::map<std::string, std::string> properties) {
  std::lock_guard<std::mutex> lock(g_property_mutex);
  g_properties = std::move(properties);
}

// The modem state is global to the process, so a test would otherwise see the descriptors and
// texts its predecessor left. It only zeroes the descriptor numbers; closing them is up to the
// test that opened them.
void reset_modem_state() {
  at_channel_fd[0] = 0;
  at_channel_fd[1] = 0;
  modem_count = 0;
  modem_init_done = false;
  // modem_version is cleared with the calibration size too, which fits only while
  // kModemVersionSize and kCaliInfoSize are equal (both 1024).
  for (char* text : {modem_version, cali_info, cali_info1, cali_info2}) {
    std::memset(text, 0, kCaliInfoSize);
  }
  std::memset(modem_imei1, 0, kModemImeiSize);
  std::memset(modem_imei2, 0, kModemImeiSize);
}

class ModemStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A write to a port whose far end is closed then fails with EPIPE instead of ending the whole
    // test process.
    signal(SIGPIPE, SIG_IGN);
    log_capture::clear();
    reset_modem_state();
  }
  void TearDown() override { reset_modem_state(); }
};

// ---------------------------------------------------------------------------
// The query sequence, against the virtual phone's modem model

const std::string kDigits1023(1023, '7');
// The longest calibration reply that fits: query_text leaves room for 1024 - 1 (NUL) - 3 ("BIT") =
// 1020 bytes. One digit more must be refused.
const std::string kDigits1020(1020, '5');
// The longest IMEI reply that fits: 128 - 1 for the NUL, with no suffix.
const std::string kDigits127(127, '3');

// The modem's answers: a healthy phone's, each of which a case may change.
struct ModemAnswers {
  std::string version = "VPMODEM_V1.0";
  std::string cali_gsm = "0:GSM calibrated Pass";
  std::string imei1 = "860000000000011";

  // Builds the bench configuration. The texts are pasted between quotes without escaping, so an
  // answer must not contain a quote or a backslash. Both IMEIs and the LTE calibration text are
  // present for either flavour; whether they are asked for depends on the code under test.
  std::string toml(bool lte) const {
    return std::string("[modem]\nflavour = \"") + (lte ? "lte" : "w") + "\"\nversion = \"" + version +
           "\"\ncali_gsm = \"" + cali_gsm +
           "\"\ncali_wcdma = \"1:BAND1 Pass\"\ncali_lte = \"2:BAND3 Not\"\nimei = [\"" + imei1 +
           "\", \"860000000000029\"]\nsim_states = [0, 0]\nreadback_interval_ms = 0\n";
  }
};

// One run of modem_run_startup_queries: flavour, SIM count, answers and faults go in, the rest is
// what must come out. The table fills it by position, so a new or moved field means changing every
// row.
struct StartupCase {
  const char* name;
  bool lte;
  int count;
  ModemAnswers answers;
  // The key is appended to "modem.fault."; a value may start with a port name to hit that port
  // alone, as "stty_w4 error" for "cgsn" fails the second IMEI while the first is still cached.
  std::vector<std::pair<std::string, std::string>> faults;  // modem.fault.ID values
  std::vector<std::string> channel1_commands;
  std::vector<std::string> channel2_commands;
  // Texts as cached, with "BIT" already behind the calibration ones; empty where the query failed,
  // was not reached or does not apply.
  std::string version, cali, cali1, cali2, imei1, imei2;
  bool done;
  const char* log;  // a line some case must log, or null
};

// Found by GoogleTest through argument-dependent lookup; without it a failing case would be
// printed as a dump of its bytes.
void PrintTo(const StartupCase& c, std::ostream* os) { *os << c.name; }

// An empty argument keeps the healthy default, so an empty answer cannot be requested this way.
ModemAnswers answers_with(std::string version, std::string cali_gsm, std::string imei1) {
  ModemAnswers a;
  if (!version.empty()) a.version = std::move(version);
  if (!cali_gsm.empty()) a.cali_gsm = std::move(cali_gsm);
  if (!imei1.empty()) a.imei1 = std::move(imei1);
  return a;
}

// Channel 1 of a W modem with two SIMs. Rows with one SIM spell out their own list, since
// AT+SMMSWAP=0 is sent only for a count of 2. Must stay above kStartupCases, which copies it
// during static initialisation in order of definition.
const std::vector<std::string> kWQueries = {"AT",  "AT+SMMSWAP=0",    "AT+CGMR",
                                            "AT+SGMR=1,0,3,0", "AT+SGMR=1,0,3,1",
                                            "AT+CGSN", "AT+SFUN=2"};

// Lengths in the expected log lines leave out the suffix: "2:BAND3 Not" is logged as [11] although
// "2:BAND3 NotBIT" is cached. A failed AT+SFUN=2 does not end the sequence, so in
// SimOpenFailureIsOnlyLogged channel 2 still receives its own and the run counts as done.
const StartupCase kStartupCases[] = {
    {"WModemTwoSims", false, 2, {}, {}, kWQueries, {"AT+CGSN", "AT+SFUN=2"}, "VPMODEM_V1.0",
     "0:GSM calibrated PassBIT", "1:BAND1 PassBIT", "", "860000000000011", "860000000000029",
     true, "modem_init_func: get modem version[12]: VPMODEM_V1.0\n"},
    {"LteModemOneSim", true, 1, {}, {},
     {"AT", "AT+CGMR", "AT+SGMR=1,0,3,0", "AT+SGMR=1,0,3,1", "AT+SGMR=1,0,3,3", "AT+CGSN"}, {},
     "VPMODEM_V1.0", "0:GSM calibrated PassBIT", "1:BAND1 PassBIT", "2:BAND3 NotBIT",
     "860000000000011", "", true, "modem_init_func: get cali info2[11]: 2:BAND3 NotBIT\n"},
    {"CaliReplyEndingInBitGetsBitTwice", false, 1, answers_with("", "0:GSM Pass BIT", ""), {},
     {"AT", "AT+CGMR", "AT+SGMR=1,0,3,0", "AT+SGMR=1,0,3,1", "AT+CGSN", "AT+SFUN=2"}, {},
     "VPMODEM_V1.0", "0:GSM Pass BITBIT", "1:BAND1 PassBIT", "", "860000000000011", "", true,
     nullptr},
    // The failed query's own text stays empty too, not only the later ones.
    {"FailingVersionQueryStopsTheSequence", false, 2, {},
     {{"cgmr", "raw \\r\\nVPMODEM_V9\\r\\n\\r\\nERROR\\r\\n"}}, {"AT", "AT+SMMSWAP=0", "AT+CGMR"}, {},
     "", "", "", "", "", "", false, nullptr},
    {"FailingCaliQueryKeepsEarlierTexts", true, 1, {},
     {{"sgmr1", "raw \\r\\n1:BAND1 Pa\\r\\n\\r\\nERROR\\r\\n"}},
     {"AT", "AT+CGMR", "AT+SGMR=1,0,3,0", "AT+SGMR=1,0,3,1"}, {}, "VPMODEM_V1.0",
     "0:GSM calibrated PassBIT", "", "", "", "", false, nullptr},
    {"FailingFirstAtStopsAtOnce", false, 2, {}, {{"at", "error"}}, {"AT"}, {}, "", "",
     "", "", "", "", false, nullptr},
    {"FailingSecondImeiStops", false, 2, {}, {{"cgsn", "stty_w4 error"}},
     {"AT", "AT+SMMSWAP=0", "AT+CGMR", "AT+SGMR=1,0,3,0", "AT+SGMR=1,0,3,1", "AT+CGSN"},
     {"AT+CGSN"}, "VPMODEM_V1.0", "0:GSM calibrated PassBIT", "1:BAND1 PassBIT", "",
     "860000000000011", "", false, nullptr},
    {"SimOpenFailureIsOnlyLogged", false, 2, {}, {{"sfun2", "stty_w1 error"}}, kWQueries,
     {"AT+CGSN", "AT+SFUN=2"}, "VPMODEM_V1.0", "0:GSM calibrated PassBIT", "1:BAND1 PassBIT", "",
     "860000000000011", "860000000000029", true,
     "modem_init_func: AT+SFUN=2 open sim card 0 failed\n"},
    {"RepliesFillTheirTextsExactly", false, 1, answers_with(kDigits1023, kDigits1020, kDigits127), {},
     {"AT", "AT+CGMR", "AT+SGMR=1,0,3,0", "AT+SGMR=1,0,3,1", "AT+CGSN", "AT+SFUN=2"}, {},
     kDigits1023, kDigits1020 + "BIT", "1:BAND1 PassBIT", "", kDigits127, "", true, nullptr},
    {"CaliReplyTooLongForItsTextStops", false, 1, answers_with("", kDigits1020 + "5", ""), {},
     {"AT", "AT+CGMR", "AT+SGMR=1,0,3,0"}, {}, "VPMODEM_V1.0", "", "", "", "", "", false,
     "recv too many word, (1021) > (1020)"},
};

// The commands the modem received on one port.
std::vector<std::string> commands_on(const vphone::Modem& modem, const std::string& port) {
  std::vector<std::string> texts;
  for (const vphone::AtCommand& c : modem.commands()) {
    if (c.port == port) texts.push_back(c.text);
  }
  return texts;
}

int open_port(const std::string& name) { return open(("/dev/" + name).c_str(), O_RDWR | O_NOCTTY); }

class StartupTest : public ModemStateTest, public ::testing::WithParamInterface<StartupCase> {};

// Skips the open loop and the thread: it opens the bench's ports itself, stores them where
// start-up would, and runs the queries on the test's own thread.
TEST_P(StartupTest, QueriesAndCachedTexts) {
  const StartupCase& c = GetParam();
  vphone::Testbed bench(c.answers.toml(c.lte));
  ASSERT_TRUE(bench.ok()) << bench.error();
  for (const auto& [id, text] : c.faults) {
    ASSERT_TRUE(bench.state().set("modem.fault." + id, text, nullptr)) << id;
  }
  // SIM channel 1 is port 1, SIM channel 2 port 4.
  const std::string port1 = c.lte ? "stty_lte1" : "stty_w1";
  // Both ports are opened even for one SIM, but the second is handed over only for a count of 2.
  const std::string port4 = c.lte ? "stty_lte4" : "stty_w4";
  int fd1 = open_port(port1);
  int fd2 = open_port(port4);
  ASSERT_GE(fd1, 0);
  ASSERT_GE(fd2, 0);
  at_channel_fd[0] = fd1;
  if (c.count == 2) at_channel_fd[1] = fd2;
  modem_count = c.count;

  EXPECT_EQ(modem_run_startup_queries(c.lte), c.done);

  // The match is exact in order and number, so a query sent after the failed one, or one sent to
  // the wrong channel, fails the case.
  EXPECT_THAT(commands_on(*bench.modem(), port1), ElementsAreArray(c.channel1_commands));
  EXPECT_THAT(commands_on(*bench.modem(), port4), ElementsAreArray(c.channel2_commands));
  // Compared up to the NUL, so the cases that fill a text also check its terminator: 1023 digits
  // plus NUL take all 1024 bytes.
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
  close(fd1);
  close(fd2);
}

INSTANTIATE_TEST_SUITE_P(Cases, StartupTest, ::testing::ValuesIn(kStartupCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Holds modem_lock as the emergency-call test would and checks that start-up sends nothing until
// it is released.
TEST_F(ModemStateTest, QueriesWaitForModemLock) {
  vphone::Testbed bench(ModemAnswers{}.toml(true));
  ASSERT_TRUE(bench.ok()) << bench.error();
  int fd = open_port("stty_lte1");
  ASSERT_GE(fd, 0);
  at_channel_fd[0] = fd;
  modem_count = 1;
  std::unique_lock<std::mutex> held(modem_lock);
  // The launch policy forces a separate thread; a deferred call would not start until get() and
  // would prove nothing about the lock.
  auto done = std::async(std::launch::async, [] { return modem_run_startup_queries(true); });
  // Only EXPECT is used while the lock is held: an early return would destroy `done` first, and
  // its destructor waits for a thread that needs the lock `held` still owns.
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_TRUE(bench.modem()->commands().empty());
  held.unlock();
  EXPECT_TRUE(done.get());
  close(fd);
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

// LteCountMissing sets the W count to 2 as a decoy: reading the wrong property would give 2
// instead of 0. A count of 3 is stored in modem_count as read, yet still stops the thread.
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
  // Shared with the detached thread, so the promise outlives the test body if the wait below times
  // out and the thread is still running.
  auto ended = std::make_shared<std::promise<void>>();
  auto ended_future = ended->get_future();
  std::thread([ended] {
    modem_init_func(nullptr);
    ended->set_value();
  }).detach();
  ASSERT_EQ(ended_future.wait_for(std::chrono::seconds(3)), std::future_status::ready);

  EXPECT_EQ(modem_count.load(), c.count);
  EXPECT_TRUE(log_capture::contains(c.log)) << log_capture::dump();
  // The trailing space matches the "open <path>" lines but not "opening channels", which therefore
  // needs the next check.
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

// Repeats the table of modem_init.cpp, so a changed device node has to be changed in both places.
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
  // A writable array, because mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/modem_open_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/stty_w1";
  // Until this thread creates the file, open fails, as O_RDWR does not create it. The first
  // failure is logged at once, the next line is due after 1 s, and the file appears at 1.4 s,
  // before a third would be due at about 2 s.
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
  // A second periodic line is tolerated for a machine that runs the creating thread late.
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
  // Stays -1 when ioctl fails, so a broken descriptor is not mistaken for a drained one.
  int n = -1;
  return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

TEST(ReadbackReader, DrainsItsPort) {
  log_capture::clear();
  // The reader runs for the life of the process: its descriptors stay open.
  static int sv[2] = {-1, -1};
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  pthread_t thread;
  // Passes the descriptor's address, not its value. The reader detaches itself, so there is no
  // join.
  ASSERT_EQ(pthread_create(&thread, nullptr, test_channel_init, &sv[0]), 0);
  const std::string chatter(6000, 'u');
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(write(sv[1], chatter.data(), chatter.size()),
              static_cast<ssize_t>(chatter.size()));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // write returned with the bytes queued, so a count of 0 means the reader has taken them. Three
    // rounds show that it keeps reading after the port has run empty.
    while (pending_bytes(sv[0]) != 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(pending_bytes(sv[0]), 0);
  }
  EXPECT_FALSE(log_capture::contains("length error")) << log_capture::dump();
}

// The reader started here goes on logging after the test ends. DrainsItsPort expects no "length
// error" line, so it has to run before this test.
TEST(ReadbackReader, PortThatFailedToOpenIsLoggedOnceASecond) {
  log_capture::clear();
  // Static because the reader keeps using its address; -1 is what a failed open leaves, and read
  // then reports EBADF.
  static int bad_fd = -1;
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, nullptr, test_channel_init, &bad_fd), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::string line =
      "test_channel_init: mmitest [fp:-1] read stty_lte0 length error[9][Bad file "
      "descriptor][4121]\n";
  int logged = log_capture::count(line);
  // In 1.5 s a line is due at the start and after 1 s; a third is allowed for a late wake-up of
  // this thread.
  EXPECT_GE(logged, 2) << log_capture::dump();
  EXPECT_LE(logged, 3) << log_capture::dump();
  for (const auto& l : log_capture::lines()) {
    if (l.text == line) {
      EXPECT_EQ(l.priority, ANDROID_LOG_ERROR);
    }
  }
}

}  // namespace
