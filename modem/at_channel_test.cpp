// The AT command exchange and the line reader against the virtual phone's
// modem model, its port opened at /dev/stty_w1 of a bench of device models.
// Replies the firmware never gives (odd framings, pauses, a hang-up) come
// from the model's faults.
#include <android/log.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "modem/modem.h"
#include "platform/testing/test_log.h"
#include "vphone/testbed/testbed.h"

using ::testing::ElementsAre;

namespace {

// A W modem whose AT+CGMR answers `version` (one line per text line) and
// whose slots' AT+CGSN answer `imei1` and `imei2`; no readback chatter.
std::string modem_profile(const std::string& version = "+CGMR: V1.0", const std::string& imei1 = "860000000000011",
                          const std::string& imei2 = "860000000000029") {
  return "[modem]\nflavour = \"w\"\nversion = \"" + version + "\"\nimei = [\"" + imei1 + "\", \"" + imei2 +
         "\"]\nsim_states = [0, 0]\nreadback_interval_ms = 0\n";
}

// A bench with the modem, and its ports opened as the program opens them.
class ModemBench {
 public:
  explicit ModemBench(const std::string& profile = modem_profile()) : bench_(profile) {}
  ~ModemBench() {
    for (int fd : fds_) close(fd);
  }
  bool ok() const { return bench_.ok(); }
  const std::string& error() const { return bench_.error(); }
  // Opens the phone's /dev/stty_wN.
  int port(int n = 1) {
    int fd = open(("/dev/stty_w" + std::to_string(n)).c_str(), O_RDWR | O_NOCTTY);
    if (fd >= 0) fds_.push_back(fd);
    return fd;
  }
  // modem.fault.ID as a scenario sets it.
  bool fault(const std::string& id, const std::string& text) {
    return bench_.state().set("modem.fault." + id, text, nullptr);
  }
  std::vector<std::string> commands() const {
    std::vector<std::string> texts;
    for (const vphone::AtCommand& c : bench_.modem()->commands()) texts.push_back(c.text);
    return texts;
  }
  vphone::Modem& modem() const { return *bench_.modem(); }

 private:
  vphone::Testbed bench_;
  std::vector<int> fds_;
};

struct ExchangeCase {
  const char* name;
  const char* command;
  const char* fault;  // modem.fault.<id of command>, or null
  int reply_size;     // capacity handed to the exchange; -1: null reply buffer
  int timeout_s;
  int expected_result;
  const char* expected_reply;  // the collected bytes
  const char* expected_log;    // a text some log line holds, or null
};

const std::string kOverlong = "raw \\r\\n" + std::string(2100, 'x') + "\\r\\nOK\\r\\n";

const ExchangeCase kExchangeCases[] = {
    {"DataLineThenOkReturnsItsLength", "AT+CGMR", nullptr, 64, 5, 11, "+CGMR: V1.0",
     "modem_send_at: mmitest AT+CGMR [fd:"},
    {"NullReplyBufferReturnsZero", "AT+CGMR", nullptr, -1, 5, 0, "", nullptr},
    {"ReplySizeZeroCollectsNothing", "AT+CGMR", nullptr, 0, 5, 0, "", nullptr},
    {"OkInsideALineEndsTheReply", "AT", "raw \\r\\nab\\r\\n\\r\\nBOOKED\\r\\n\\r\\ncd\\r\\n\\r\\nOK\\r\\n", 64, 5, 2,
     "ab", nullptr},
    {"OkBesideErrorIsSuccess", "AT", "raw \\r\\n+CME ERROR: OK\\r\\n", 64, 5, 0, "", nullptr},
    {"ErrorLineFails", "AT", "raw \\r\\ndata\\r\\n\\r\\n+CME ERROR: 10\\r\\n", 64, 5, -1, "data", nullptr},
    {"TwoLinesJoinWithoutSeparator", "AT", "raw \\r\\nab\\r\\n\\r\\ncd\\r\\n\\r\\nOK\\r\\n", 64, 5, 4, "abcd",
     nullptr},
    {"ReplyOfExactlyReplySizeFits", "AT", "raw \\r\\nab\\r\\n\\r\\ncd\\r\\n\\r\\nOK\\r\\n", 4, 5, 4, "abcd",
     nullptr},
    {"ReplyOneOverReplySizeFails", "AT", "raw \\r\\nab\\r\\n\\r\\ncd\\r\\n\\r\\nOK\\r\\n", 3, 5, -1, "ab",
     "modem_send_at: mmitest  recv too many word, (4) > (3)\n\n"},
    {"ReplyInSeveralWrites", "AT+CGMR", "raw 30 \\r\\n+CG|MR: V1|.0\\r|\\nO|K\\r\\n", 64, 5, 11, "+CGMR: V1.0",
     nullptr},
    {"PromptIsALine", "AT", "raw 100 \\r\\n> |\\r\\nOK\\r\\n", 64, 5, 2, "> ", nullptr},
    // Each line has the whole limit: three lines 600 ms apart pass a 1 s limit.
    {"SlowLinesEachWithinTheLimit", "AT", "raw 600 \\r\\nl1\\r\\n|\\r\\nl2\\r\\n|\\r\\nl3\\r\\n|\\r\\nOK\\r\\n", 64,
     1, 6, "l1l2l3", nullptr},
    {"NoReplyTimesOut", "AT", "silent", 64, 1, -1, "", "modem_send_at: mmitest select time out\n"},
    {"TimeoutZeroMeansFiveSeconds", "AT", "raw 1300 |\\r\\nv\\r\\n\\r\\nOK\\r\\n", 64, 0, 1, "v", nullptr},
    {"NegativeTimeoutMeansFiveSeconds", "AT", "raw 1300 |\\r\\nv\\r\\n\\r\\nOK\\r\\n", 64, -3, 1, "v", nullptr},
    {"NeverEndingReplyTimesOut", "AT", "raw \\r\\n+CGMR: V1", 64, 1, -1, "", "] reply not finished within 1 s\n"},
    // What was written before the hang-up may be lost.
    {"PortHungUpDuringReplyFails", "AT", "hangup \\r\\npart\\r\\n", 64, 5, -1, nullptr, nullptr},
    // A line longer than the line buffer loses its first 2048 bytes.
    {"OverlongLineKeepsItsTail", "AT", kOverlong.c_str(), 4096, 5, 2100 - 2048, nullptr,
     "line longer than 2048 bytes dropped"},
};

void PrintTo(const ExchangeCase& c, std::ostream* os) { *os << c.name; }

// The id of modem.fault.ID for a command of the cases.
std::string fault_id(const std::string& command) { return command == "AT" ? "at" : "cgmr"; }

class ExchangeTest : public ::testing::TestWithParam<ExchangeCase> {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    log_capture::clear();
  }
};

TEST_P(ExchangeTest, Reply) {
  const ExchangeCase& c = GetParam();
  ModemBench modem;
  ASSERT_TRUE(modem.ok()) << modem.error();
  if (c.fault != nullptr) {
    ASSERT_TRUE(modem.fault(fault_id(c.command), c.fault)) << c.fault;
  }
  int fd = modem.port();
  ASSERT_GE(fd, 0);

  char reply[4096];
  std::memset(reply, 0, sizeof reply);
  int result = modem_send_at(fd, c.command, c.reply_size < 0 ? nullptr : reply, c.reply_size < 0 ? 0 : c.reply_size,
                             c.timeout_s);

  EXPECT_EQ(result, c.expected_result) << log_capture::dump();
  EXPECT_THAT(modem.commands(), ElementsAre(c.command));
  if (c.expected_reply != nullptr) {
    EXPECT_STREQ(reply, c.expected_reply);
  } else if (result > 0) {
    EXPECT_EQ(std::string(reply), std::string(static_cast<size_t>(result), 'x'));
  }
  if (c.expected_log != nullptr) {
    EXPECT_TRUE(log_capture::contains(c.expected_log)) << log_capture::dump();
  }
  if (std::string(c.name) == "PortHungUpDuringReplyFails") {
    // A hung-up terminal reads end of file or fails with EIO.
    EXPECT_TRUE(log_capture::contains("port closed during reply") || log_capture::contains("read reply failed"))
        << log_capture::dump();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ExchangeTest, ::testing::ValuesIn(kExchangeCases),
                         [](const auto& info) { return std::string(info.param.name); });

class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    log_capture::clear();
    at_channel_fd[0] = 0;
  }
  void TearDown() override { at_channel_fd[0] = 0; }
};

TEST_F(ChannelTest, CommandIsLoggedAndEndedByACarriageReturnOnly) {
  ModemBench modem;
  ASSERT_TRUE(modem.ok()) << modem.error();
  int fd = modem.port();
  EXPECT_EQ(modem_send_at(fd, "AT", nullptr, 0, 5), 0);
  std::vector<vphone::AtCommand> got = modem.modem().commands();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "AT");
  EXPECT_EQ(got[0].ending, "\r") << "no line feed behind the carriage return";
  EXPECT_TRUE(log_capture::contains("modem_send_at: [fd:" + std::to_string(fd) + "] >>>> at_cmd: AT\n"));
  EXPECT_TRUE(log_capture::contains("modem_send_at: mmitest AT [fd:" + std::to_string(fd) + "] <<<< at_rsp: OK\n"));
}

TEST_F(ChannelTest, NegativePortUsesSimChannelOneOnceOpen) {
  ModemBench modem(modem_profile("v2"));
  ASSERT_TRUE(modem.ok()) << modem.error();
  char reply[16] = {};

  // Before start-up opened the channel the write on -1 fails.
  EXPECT_EQ(modem_send_at(-1, "AT+CGMR", reply, 15, 1), -1);
  EXPECT_TRUE(log_capture::contains("modem_send_at: mmitest write err, ret=-1, cmd_len=7\n[9]["));
  EXPECT_TRUE(modem.commands().empty());

  at_channel_fd[0] = modem.port();
  EXPECT_EQ(modem_send_at(-1, "AT+CGMR", reply, 15, 1), 2);
  EXPECT_STREQ(reply, "v2");
  EXPECT_THAT(modem.commands(), ElementsAre("AT+CGMR"));

  // The emergency-call exchange takes its descriptor as it is.
  EXPECT_EQ(tel_send_at(-1, "AT", nullptr, 0, 1), -1);
  EXPECT_TRUE(log_capture::contains("tel_send_at: mmitest write err, ret=-1, cmd_len=2[9]["));
  EXPECT_THAT(modem.commands(), ElementsAre("AT+CGMR"));
}

// The failure lines of the two exchanges differ in their texts and levels.
TEST_F(ChannelTest, FailureLinesOfBothExchanges) {
  EXPECT_EQ(modem_send_at(5, nullptr, nullptr, 0, 1), -1);
  EXPECT_EQ(tel_send_at(5, nullptr, nullptr, 0, 1), -1);
  ModemBench modem(modem_profile("abc"));
  ASSERT_TRUE(modem.ok()) << modem.error();
  int fd = modem.port();
  char reply[8];
  EXPECT_EQ(tel_send_at(fd, "AT+CGMR", reply, 2, 1), -1);
  EXPECT_EQ(tel_send_at(fd, "AT", nullptr, 0, 1), 0);

  auto all = log_capture::lines();
  auto find = [&](const std::string& prefix) -> const log_capture::Line* {
    for (const auto& line : all) {
      if (line.text.rfind(prefix, 0) == 0) return &line;
    }
    return nullptr;
  };
  const auto* modem_param = find("modem_send_at: error param[");
  ASSERT_NE(modem_param, nullptr) << log_capture::dump();
  EXPECT_EQ(modem_param->priority, ANDROID_LOG_ERROR);
  EXPECT_THAT(modem_param->text, ::testing::EndsWith("][4101]\n"));
  const auto* tel_param = find("tel_send_at: error param\n");
  ASSERT_NE(tel_param, nullptr) << log_capture::dump();
  EXPECT_EQ(tel_param->priority, ANDROID_LOG_DEBUG);
  EXPECT_NE(find("tel_send_at: mmitest recv too many word, (3) > (2)\n"), nullptr) << log_capture::dump();
}

// Waits up to `ms` for bytes to wait unread on the port.
void wait_pending(int fd, int ms) {
  for (int i = 0; i < ms / 10; ++i) {
    int n = 0;
    if (ioctl(fd, FIONREAD, &n) == 0 && n > 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// An exchange that gave up leaves the rest of its reply behind: in the
// port (late answer after a time-out) or in the line buffer (reply too long
// for the buffer). The next exchange must not take that "OK" as its answer.
struct StaleCase {
  const char* name;
  const char* first_fault;  // on AT+CGMR
  int first_reply_size;
};

void PrintTo(const StaleCase& c, std::ostream* os) { *os << c.name; }

class StaleReplyTest : public ChannelTest, public ::testing::WithParamInterface<StaleCase> {};

TEST_P(StaleReplyTest, StaleOkIsNotTheNextAnswer) {
  const StaleCase& c = GetParam();
  ModemBench modem;
  ASSERT_TRUE(modem.ok()) << modem.error();
  ASSERT_TRUE(modem.fault("cgmr", c.first_fault));
  ASSERT_TRUE(modem.fault("cgsn", "raw \\r\\n+CME ERROR: 3\\r\\n"));
  int fd = modem.port();
  char reply[64] = {};
  EXPECT_EQ(modem_send_at(fd, "AT+CGMR", reply, c.first_reply_size, 1), -1);
  wait_pending(fd, 1500);
  log_capture::clear();

  EXPECT_EQ(modem_send_at(fd, "AT+CGSN", reply, sizeof reply - 1, 1), -1) << log_capture::dump();
  EXPECT_TRUE(log_capture::contains("stale bytes before AT+CGSN: ")) << log_capture::dump();
  EXPECT_TRUE(log_capture::contains("\\r\\nOK\\r\\n")) << log_capture::dump();
  EXPECT_TRUE(log_capture::contains("<<<< at_rsp: +CME ERROR: 3")) << log_capture::dump();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StaleReplyTest,
    ::testing::Values(StaleCase{"LateOkAfterTimeout", "raw 1300 |\\r\\nlate\\r\\n\\r\\nOK\\r\\n", 63},
                      StaleCase{"OkAfterOverflow", "raw \\r\\nabcdef\\r\\n\\r\\nOK\\r\\n", 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChannelTest, AnsweredExchangesLeaveNothingToDiscard) {
  ModemBench modem(modem_profile("x"));
  ASSERT_TRUE(modem.ok()) << modem.error();
  int fd = modem.port();
  char reply[8];
  EXPECT_EQ(modem_send_at(fd, "AT+CGMR", reply, 7, 1), 1);
  EXPECT_EQ(modem_send_at(fd, "AT+CGMR", reply, 7, 1), 1);
  EXPECT_FALSE(log_capture::contains("stale")) << log_capture::dump();
}

// Two threads on one port each get the replies to their own commands.
TEST_F(ChannelTest, ExchangesOnOnePortAreSerialised) {
  ModemBench modem(modem_profile("A-version", "B-imei"));
  ASSERT_TRUE(modem.ok()) << modem.error();
  // Replies in two pieces, so that an unserialised second caller could
  // read in between.
  ASSERT_TRUE(modem.fault("cgmr", "cut 2 2"));
  ASSERT_TRUE(modem.fault("cgsn", "cut 2 2"));
  int fd = modem.port();
  auto worker = [&](const char* command, const char* expected, int* bad) {
    for (int i = 0; i < 20; ++i) {
      char reply[64] = {};
      int n = modem_send_at(fd, command, reply, 63, 5);
      if (n < 0 || std::string(reply) != expected) ++*bad;
    }
  };
  int bad_a = 0, bad_b = 0;
  std::thread a(worker, "AT+CGMR", "A-version", &bad_a);
  std::thread b(worker, "AT+CGSN", "B-imei", &bad_b);
  a.join();
  b.join();
  EXPECT_EQ(bad_a, 0);
  EXPECT_EQ(bad_b, 0);
  EXPECT_EQ(modem.commands().size(), 40u);
}

TEST_F(ChannelTest, EachPortHasItsOwnLineBuffer) {
  // Port 1 answers for slot 1, port 4 for slot 2.
  ModemBench modem(modem_profile("a1\\na2", "i1", "b1"));
  ASSERT_TRUE(modem.ok()) << modem.error();
  int a = modem.port(1);
  int b = modem.port(4);
  ASSERT_EQ(write(a, "AT+CGMR\r", 8), 8);
  ASSERT_EQ(write(b, "AT+CGSN\r", 8), 8);
  char* line = at_read_line(a);
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, "a1");
  line = at_read_line(b);
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, "b1");
  line = at_read_line(a);
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, "a2");
  // Each reply's final line is still in its own port's buffer.
  for (int fd : {b, a}) {
    line = at_read_line(fd);
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, "OK");
  }
}

TEST_F(ChannelTest, ReadLineReturnsThePromptWithoutALineEnd) {
  ModemBench modem;
  ASSERT_TRUE(modem.ok()) << modem.error();
  ASSERT_TRUE(modem.fault("at", "prompt"));
  int fd = modem.port();
  ASSERT_EQ(write(fd, "AT\r", 3), 3);
  auto pending = std::async(std::launch::async, [&] {
    char* line = at_read_line(fd);
    return line != nullptr ? std::string(line) : std::string("(null)");
  });
  bool ready = pending.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
  if (!ready) {
    // Let a reader that waits for a line end go.
    modem.fault("at", "");
    if (write(fd, "AT\r", 3) != 3) ADD_FAILURE() << "cannot write";
  }
  EXPECT_TRUE(ready);
  EXPECT_EQ(pending.get(), "> ");
}

TEST_F(ChannelTest, ReadLineFailsAtEndOfFile) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ASSERT_EQ(write(sv[1], "tail", 4), 4);
  close(sv[1]);
  EXPECT_EQ(at_read_line(sv[0]), nullptr);
  close(sv[0]);
  EXPECT_EQ(at_read_line(-1), nullptr);
}

}  // namespace
