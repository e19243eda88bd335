// The AT command exchange and the line reader against a scripted modem on a
// socket pair and on a raw pseudo-terminal.
#include <android/log.h>
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "modem/fake_modem.h"
#include "modem/modem.h"
#include "platform/testing/test_log.h"

using fake_modem::Answer;
using fake_modem::FakeModem;
using fake_modem::lines;
using fake_modem::Piece;
using fake_modem::Transport;
using ::testing::ElementsAre;

namespace fake_modem {
void PrintTo(Transport t, std::ostream* os) { *os << transport_name(t); }
}  // namespace fake_modem

namespace {

struct ExchangeCase {
  const char* name;
  Answer answer;
  int reply_size;  // capacity handed to the exchange; -1: null reply buffer
  int timeout_s;
  int expected_result;
  const char* expected_reply;  // the collected bytes
  const char* expected_log;    // a text some log line holds, or null
};

const std::string k2100(2100, 'x');

const ExchangeCase kExchangeCases[] = {
    {"DataLineThenOkReturnsItsLength", {{0, lines({"+CGMR: V1.0", "OK"})}}, 64, 5, 11,
     "+CGMR: V1.0", "modem_send_at: mmitest AT+TEST [fd:"},
    {"NullReplyBufferReturnsZero", {{0, lines({"+CGMR: V1.0", "OK"})}}, -1, 5, 0, "", nullptr},
    {"ReplySizeZeroCollectsNothing", {{0, lines({"+CGMR: V1.0", "OK"})}}, 0, 5, 0, "", nullptr},
    {"OkInsideALineEndsTheReply", {{0, lines({"ab", "BOOKED", "cd", "OK"})}}, 64, 5, 2, "ab",
     nullptr},
    {"OkBesideErrorIsSuccess", {{0, lines({"+CME ERROR: OK"})}}, 64, 5, 0, "", nullptr},
    {"ErrorLineFails", {{0, lines({"data", "+CME ERROR: 10"})}}, 64, 5, -1, "data", nullptr},
    {"TwoLinesJoinWithoutSeparator", {{0, lines({"ab", "cd", "OK"})}}, 64, 5, 4, "abcd",
     nullptr},
    {"ReplyOfExactlyReplySizeFits", {{0, lines({"ab", "cd", "OK"})}}, 4, 5, 4, "abcd", nullptr},
    {"ReplyOneOverReplySizeFails", {{0, lines({"ab", "cd", "OK"})}}, 3, 5, -1, "ab",
     "modem_send_at: mmitest  recv too many word, (4) > (3)\n\n"},
    {"ReplyInSeveralWrites",
     {{0, "\r\n+CG"}, {30, "MR: V1"}, {30, ".0\r"}, {30, "\nO"}, {30, "K\r\n"}},
     64, 5, 11, "+CGMR: V1.0", nullptr},
    {"PromptIsALine", {{0, "\r\n> "}, {100, lines({"OK"})}}, 64, 5, 2, "> ", nullptr},
    // Each line has the whole limit: three lines 600 ms apart pass a 1 s limit.
    {"SlowLinesEachWithinTheLimit",
     {{0, "\r\nl1\r\n"}, {600, "\r\nl2\r\n"}, {600, "\r\nl3\r\n"}, {600, lines({"OK"})}},
     64, 1, 6, "l1l2l3", nullptr},
    {"NoReplyTimesOut", {}, 64, 1, -1, "", "modem_send_at: mmitest select time out\n"},
    {"TimeoutZeroMeansFiveSeconds", {{1300, lines({"v", "OK"})}}, 64, 0, 1, "v", nullptr},
    {"NegativeTimeoutMeansFiveSeconds", {{1300, lines({"v", "OK"})}}, 64, -3, 1, "v", nullptr},
    {"NeverEndingReplyTimesOut", {{0, "\r\n+CGMR: V1"}}, 64, 1, -1, "",
     "] reply not finished within 1 s\n"},
    // What was written before the close may be lost on a pseudo-terminal.
    {"PortClosedDuringReplyFails", {{0, "\r\npart\r\n", true}}, 64, 5, -1, nullptr, nullptr},
    // A line longer than the line buffer loses its first 2048 bytes.
    {"OverlongLineKeepsItsTail", {{0, "\r\n" + k2100 + "\r\nOK\r\n"}}, 4096, 5, 2100 - 2048,
     nullptr, "line longer than 2048 bytes dropped"},
};

void PrintTo(const ExchangeCase& c, std::ostream* os) { *os << c.name; }

class ExchangeTest : public ::testing::TestWithParam<std::tuple<Transport, ExchangeCase>> {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    log_capture::clear();
  }
};

TEST_P(ExchangeTest, Reply) {
  const auto& [transport, c] = GetParam();
  FakeModem modem(transport);
  ASSERT_TRUE(modem.ok());
  modem.set_script([&](const std::string&) { return c.answer; });

  char reply[4096];
  std::memset(reply, 0, sizeof reply);
  int result = modem_send_at(modem.port(), "AT+TEST", c.reply_size < 0 ? nullptr : reply,
                             c.reply_size < 0 ? 0 : c.reply_size, c.timeout_s);

  EXPECT_EQ(result, c.expected_result) << log_capture::dump();
  EXPECT_THAT(modem.commands(), ElementsAre("AT+TEST"));
  if (c.expected_reply != nullptr) {
    EXPECT_STREQ(reply, c.expected_reply);
  } else if (result > 0) {
    EXPECT_EQ(std::string(reply), std::string(static_cast<size_t>(result), 'x'));
  }
  if (c.expected_log != nullptr) {
    EXPECT_TRUE(log_capture::contains(c.expected_log)) << log_capture::dump();
  }
  if (std::string(c.name) == "PortClosedDuringReplyFails") {
    // A socket reads end of file, a pseudo-terminal fails with EIO.
    EXPECT_TRUE(log_capture::contains("port closed during reply") ||
                log_capture::contains("read reply failed"))
        << log_capture::dump();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExchangeTest,
    ::testing::Combine(::testing::Values(Transport::kSocketPair, Transport::kPty),
                       ::testing::ValuesIn(kExchangeCases)),
    [](const auto& info) {
      return std::string(fake_modem::transport_name(std::get<0>(info.param))) + "_" +
             std::get<1>(info.param).name;
    });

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
  FakeModem modem;
  std::string raw;
  modem.set_script([](const std::string&) { return Answer{{0, lines({"OK"})}}; });
  EXPECT_EQ(modem_send_at(modem.port(), "AT+CGSN", nullptr, 0, 5), 0);
  // The fake splits at '\r'; a line feed would show as the start of a
  // second command.
  EXPECT_THAT(modem.commands(), ElementsAre("AT+CGSN"));
  EXPECT_TRUE(log_capture::contains("modem_send_at: [fd:" + std::to_string(modem.port()) +
                                    "] >>>> at_cmd: AT+CGSN\n"));
  EXPECT_TRUE(log_capture::contains("modem_send_at: mmitest AT+CGSN [fd:" +
                                    std::to_string(modem.port()) + "] <<<< at_rsp: OK\n"));
}

TEST_F(ChannelTest, NegativePortUsesSimChannelOneOnceOpen) {
  FakeModem modem;
  modem.set_script([](const std::string&) { return Answer{{0, lines({"v2", "OK"})}}; });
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
  FakeModem modem;
  modem.set_script([](const std::string&) { return Answer{{0, lines({"abc", "OK"})}}; });
  char reply[8];
  EXPECT_EQ(tel_send_at(modem.port(), "AT+X", reply, 2, 1), -1);
  EXPECT_EQ(tel_send_at(modem.port(), "AT+Y", nullptr, 0, 1), 0);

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
  EXPECT_NE(find("tel_send_at: mmitest recv too many word, (3) > (2)\n"), nullptr)
      << log_capture::dump();
}

// An exchange that gave up leaves the rest of its reply behind: in the
// port (late answer after a time-out) or in the line buffer (reply too long
// for the buffer). The next exchange must not take that "OK" as its answer.
struct StaleCase {
  const char* name;
  Answer first_answer;
  int first_reply_size;
};

void PrintTo(const StaleCase& c, std::ostream* os) { *os << c.name; }

class StaleReplyTest : public ChannelTest, public ::testing::WithParamInterface<StaleCase> {};

TEST_P(StaleReplyTest, StaleOkIsNotTheNextAnswer) {
  const StaleCase& c = GetParam();
  FakeModem modem;
  modem.set_script([&](const std::string& command) {
    if (command == "AT+FIRST") return c.first_answer;
    return Answer{{0, lines({"+CME ERROR: 3"})}};
  });
  char reply[64] = {};
  EXPECT_EQ(modem_send_at(modem.port(), "AT+FIRST", reply, c.first_reply_size, 1), -1);
  ASSERT_TRUE(modem.wait_idle(3000));
  log_capture::clear();

  EXPECT_EQ(modem_send_at(modem.port(), "AT+SECOND", reply, sizeof reply - 1, 1), -1)
      << log_capture::dump();
  EXPECT_TRUE(log_capture::contains("stale bytes before AT+SECOND: ")) << log_capture::dump();
  EXPECT_TRUE(log_capture::contains("\\r\\nOK\\r\\n")) << log_capture::dump();
  EXPECT_TRUE(log_capture::contains("<<<< at_rsp: +CME ERROR: 3")) << log_capture::dump();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StaleReplyTest,
    ::testing::Values(StaleCase{"LateOkAfterTimeout", {{1300, lines({"late", "OK"})}}, 63},
                      StaleCase{"OkAfterOverflow", {{0, lines({"abcdef", "OK"})}}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChannelTest, AnsweredExchangesLeaveNothingToDiscard) {
  FakeModem modem;
  modem.set_script([](const std::string&) { return Answer{{0, lines({"x", "OK"})}}; });
  char reply[8];
  EXPECT_EQ(modem_send_at(modem.port(), "AT+A", reply, 7, 1), 1);
  EXPECT_EQ(modem_send_at(modem.port(), "AT+B", reply, 7, 1), 1);
  EXPECT_FALSE(log_capture::contains("stale")) << log_capture::dump();
}

// Two threads on one port each get the replies to their own commands.
TEST_F(ChannelTest, ExchangesOnOnePortAreSerialised) {
  FakeModem modem;
  modem.set_script([](const std::string& command) {
    // The reply names the command and comes in two pieces, so that an
    // unserialised second caller could read in between.
    return Answer{{1, "\r\n" + command}, {2, "\r\n\r\nOK\r\n"}};
  });
  auto worker = [&](const std::string& tag, int* bad) {
    for (int i = 0; i < 20; ++i) {
      std::string command = "AT+" + tag + std::to_string(i);
      char reply[64] = {};
      int n = modem_send_at(modem.port(), command.c_str(), reply, 63, 5);
      if (n < 0 || command != reply) ++*bad;
    }
  };
  int bad_a = 0, bad_b = 0;
  std::thread a(worker, "A", &bad_a);
  std::thread b(worker, "B", &bad_b);
  a.join();
  b.join();
  EXPECT_EQ(bad_a, 0);
  EXPECT_EQ(bad_b, 0);
  EXPECT_EQ(modem.commands().size(), 40u);
}

TEST_F(ChannelTest, EachPortHasItsOwnLineBuffer) {
  FakeModem a;
  FakeModem b;
  a.send("a1\r\na2\r\n");
  b.send("b1\r\n");
  char* line = at_read_line(a.port());
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, "a1");
  line = at_read_line(b.port());
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, "b1");
  line = at_read_line(a.port());
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, "a2");
}

TEST_F(ChannelTest, ReadLineReturnsThePromptWithoutALineEnd) {
  FakeModem modem;
  modem.send("\r\n> ");
  auto pending = std::async(std::launch::async, [&] {
    char* line = at_read_line(modem.port());
    return line != nullptr ? std::string(line) : std::string("(null)");
  });
  bool ready = pending.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
  if (!ready) modem.send("\r\n");  // let a reader that waits for a line end go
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
