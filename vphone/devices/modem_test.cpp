// The simulated modem driven as the factory program drives it: through the
// pty slaves its /dev links name, with no terminal settings of our own.
#include "modem_device.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using vphone::AtCommand;
using vphone::Modem;
using vphone::ModemFault;
using vphone::Profile;
using vphone::StateTree;

namespace {

using Clock = std::chrono::steady_clock;

// A small two-slot W modem that answers at once and registers quickly.
const char* kBaseProfile = R"(
[properties]
"persist.modem.l.enable" = "0"
"ro.modem.w.count" = "2"

[modem]
version = "VER-A\nVER-B"
imei = ["864512038123450", "864512038123468"]
sim_states = [0, 0]
cali_gsm = "BIT0:GSM900 calibrated Pass\nBIT1:DCS1800 Not calibrated"
cali_wcdma = "BIT0:BAND1 AGC calibrated Pass"
cali_lte = "BIT0:LTE B1 AGC calibrated Pass"
register_delay_ms = 300
readback_interval_ms = 0
)";

// Complete framed results, 6 and 9 bytes long; tests compare whole replies against them, so a
// missing or translated line end shows.
const std::string kOk = "\r\nOK\r\n";
const std::string kError = "\r\nERROR\r\n";

// Looks anywhere in the text, framing included, so an "OK" inside a data line does not count and
// bytes behind the result do no harm.
bool has_final(const std::string& text) {
  return text.find(kOk) != std::string::npos || text.find(kError) != std::string::npos;
}

// Gives each test its own root directory, state tree and modem. A test calls start() first, opens
// ports through the links the modem made, and leaves closing, stopping and deleting to TearDown().
class ModemTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/modem_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // The modem puts its port links in this directory, so it has to exist before start().
    ASSERT_EQ(mkdir((root_ + "/dev").c_str(), 0755), 0);
  }

  void TearDown() override {
    for (int fd : fds_) close(fd);
    // Stopped before the directory goes, since the modem still has links in it. A test may have
    // stopped it already, so stop() has to bear being called twice.
    modem_.stop();
    std::string cmd = "rm -rf '" + root_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }

  // Starts the modem on kBaseProfile with `extra` TOML added to its [modem]
  // table (or further tables after it).
  void start(const std::string& extra = "", const std::string& base = kBaseProfile) {
    std::string path = root_ + "/profile.toml";
    // `extra` lands behind the last [modem] key, so plain keys still belong to that table. TOML
    // refuses a key given twice, which is why tests that change a base key edit `base` instead.
    // The unnamed stream is closed at the end of this statement, so the file is complete before it
    // is loaded.
    std::ofstream(path) << base << extra;
    std::string error;
    ASSERT_TRUE(vphone::load_profile(path, &profile_, &error)) << error;
    ASSERT_TRUE(modem_.start(profile_, state_, vphone::PhoneRoot::of(root_), &error))
        << error;
  }

  std::string dev(const std::string& port) const { return root_ + "/dev/" + port; }

  // Opens a port as the program does: read-write, no further flags.
  int open_port(const std::string& port) {
    int fd = open(dev(port).c_str(), O_RDWR);
    if (fd >= 0) fds_.push_back(fd);
    return fd;
  }

  // Reads what arrives until `done` says so or `limit` passes; every read
  // is kept as one piece.
  std::vector<std::string> read_pieces(int fd, std::chrono::milliseconds limit,
                                       bool (*done)(const std::string&) = nullptr) {
    // `done` sees all the text so far, not the latest piece, so a final result split over two
    // reads is still recognised. Without `done` the full limit is waited out, which is how tests
    // show that nothing more arrives.
    std::vector<std::string> pieces;
    std::string all;
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline && !(done && done(all))) {
      pollfd p{fd, POLLIN, 0};
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      // The cast rounds down, so the added millisecond keeps poll() from spinning with a zero
      // timeout when less than one is left. A timeout or an interrupted poll goes back to the loop
      // condition.
      if (poll(&p, 1, static_cast<int>(left.count()) + 1) <= 0) continue;
      char buf[8192];
      ssize_t n = read(fd, buf, sizeof buf);
      // An end of file or a read error ends the collection, and what came before it is still
      // returned.
      if (n <= 0) break;
      pieces.emplace_back(buf, static_cast<size_t>(n));
      all += pieces.back();
    }
    return pieces;
  }

  std::string read_all(int fd, std::chrono::milliseconds limit,
                       bool (*done)(const std::string&) = nullptr) {
    std::string all;
    for (const std::string& piece : read_pieces(fd, limit, done)) all += piece;
    return all;
  }

  // One command as the program writes it (text, then a lone carriage
  // return), and the answer up to its final result.
  std::string exchange(int fd, const std::string& command,
                       std::chrono::milliseconds limit = 2000ms) {
    write_command(fd, command);
    // Returns as soon as a final result is in, ERROR included; the limit is only used up when none
    // comes.
    return read_all(fd, limit, has_final);
  }

  void write_command(int fd, const std::string& command) {
    // Text and carriage return go out in two writes, so the modem has to put a command together
    // from separate reads.
    ASSERT_EQ(write(fd, command.data(), command.size()), static_cast<ssize_t>(command.size()));
    ASSERT_EQ(write(fd, "\r", 1), 1);
  }

  void set(const std::string& key, const std::string& value) {
    std::string error;
    ASSERT_TRUE(state_.set(key, value, &error)) << error;
  }

  bool wait_state(const std::string& key, const std::string& value,
                  std::chrono::milliseconds limit = 3000ms) {
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      if (state_.get(key) == value) return true;
      std::this_thread::sleep_for(5ms);
    }
    // Looks once more after the deadline, for a change that came during the last sleep.
    return state_.get(key) == value;
  }

  std::string root_;
  // The modem keeps using the profile and the state tree after start(), so both are declared ahead
  // of it and are destroyed after it.
  Profile profile_;
  StateTree state_;
  Modem modem_;
  std::vector<int> fds_;
};

struct ReplyCase {
  const char* port;
  const char* command;
  const char* reply;
};

TEST_F(ModemTest, AnswersEveryCommandInTheShapesTheProgramParses) {
  start();
  // The cases run in order against one modem, so state carries over from row to row. The radio is
  // never switched on, which is why AT+CREG? reports 0 and the dial is refused. AT+CGSN shows the
  // slots: stty_w1 answers with the first IMEI, stty_w4 with the second.
  const ReplyCase cases[] = {
      {"stty_w1", "AT", "\r\nOK\r\n"},
      {"stty_w1", "AT+SMMSWAP=0", "\r\nOK\r\n"},
      {"stty_w1", "AT+CGMR", "\r\nVER-A\r\n\r\nVER-B\r\n\r\nOK\r\n"},
      {"stty_w1", "AT+SGMR=1,0,3,0",
       "\r\nBIT0:GSM900 calibrated Pass\r\n\r\nBIT1:DCS1800 Not calibrated\r\n\r\nOK\r\n"},
      {"stty_w1", "AT+SGMR=1,0,3,1", "\r\nBIT0:BAND1 AGC calibrated Pass\r\n\r\nOK\r\n"},
      // A W modem has no LTE calibration to report.
      {"stty_w1", "AT+SGMR=1,0,3,3", "\r\nERROR\r\n"},
      {"stty_w1", "AT+CGSN", "\r\n864512038123450\r\n\r\nOK\r\n"},
      {"stty_w4", "AT+CGSN", "\r\n864512038123468\r\n\r\nOK\r\n"},
      {"stty_w1", "AT+EUICC?", "\r\n+EUICC: 0\r\n\r\nOK\r\n"},
      {"stty_w4", "AT+EUICC?", "\r\n+EUICC: 0\r\n\r\nOK\r\n"},
      {"stty_w1", "AT+SFUN=2", "\r\nOK\r\n"},
      {"stty_w1", "AT+CREG?", "\r\n+CREG: 2,0\r\n\r\nOK\r\n"},
      // No call without the radio.
      {"stty_w2", "ATD112@1,#;", "\r\nERROR\r\n"},
      {"stty_w2", "AT+SSAM=1", "\r\nOK\r\n"},
      {"stty_w2", "ATH", "\r\nOK\r\n"},
      {"stty_w1", "AT+ZKVLOOP=0,0,0,0,0,0", "\r\nOK\r\n"},
      {"stty_w1", "AT+ZKVLOOP=1,1,8,2,3,0", "\r\nOK\r\n"},
      {"stty_w1", "AT+ZKVLOOP=4,,,,,,2,1", "\r\nOK\r\n"},
      {"stty_w1", "AT+ZKVLOOP=1,1,15,2,3,0", "\r\nERROR\r\n"},  // volume above 9
      {"stty_w1", "AT+ZKVLOOP=4,,,,,,2", "\r\nERROR\r\n"},
      {"stty_w1", "AT+ZKVLOOP=1,1,8", "\r\nERROR\r\n"},
      {"stty_w1", "AT+CFUN=1", "\r\nERROR\r\n"},
      {"stty_w1", "ATD112;", "\r\nERROR\r\n"},
      {"stty_w1", "AT+CGMR?", "\r\nERROR\r\n"},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(std::string(c.port) + " " + c.command);
    int fd = open_port(c.port);
    ASSERT_GE(fd, 0);
    // Exactly the reply: no echo of the command, no translated line ends.
    EXPECT_EQ(exchange(fd, c.command), c.reply);
  }
}

TEST_F(ModemTest, PortsAreRawWithoutEcho) {
  start();
  int fd = open_port("stty_w1");
  ASSERT_GE(fd, 0);
  termios tio;
  ASSERT_EQ(tcgetattr(fd, &tio), 0);
  // With ECHO the modem would get its own replies back as input, and with ICANON a read would wait
  // for a line feed, so a bare "> " would never arrive.
  EXPECT_EQ(tio.c_lflag & (ECHO | ICANON | ISIG), 0u);
  EXPECT_EQ(tio.c_iflag & (ICRNL | IXON), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  // A line feed after the carriage return is no second command.
  ASSERT_EQ(write(fd, "AT\r\n", 4), 4);
  // Waits the full 300 ms instead of stopping at the first result, so a second OK caused by the
  // line feed would show up.
  EXPECT_EQ(read_all(fd, 300ms), kOk);
}

TEST_F(ModemTest, CommandsChangeTheModemState) {
  start();
  int w1 = open_port("stty_w1"), w2 = open_port("stty_w2"), w4 = open_port("stty_w4");
  ASSERT_GE(w1, 0);
  ASSERT_GE(w2, 0);
  ASSERT_GE(w4, 0);
  EXPECT_EQ(exchange(w4, "AT+SFUN=2"), kOk);
  // The port picks the slot: the command came in on stty_w4, so only the second card is switched
  // on. The state is read right after the reply, so it has to be set before the reply goes out.
  EXPECT_EQ(state_.get("sim.2.on"), "1");
  EXPECT_EQ(state_.get("sim.1.on"), "0");

  EXPECT_EQ(exchange(w1, "AT+ZKVLOOP=1,3,8,2,3,0"), kOk);
  // Builds on the command before it: mode 3 and volume 8 must still stand afterwards, while the
  // input becomes 4, a number only this command carries.
  EXPECT_EQ(exchange(w1, "AT+ZKVLOOP=4,,,,,,2,4"), kOk);
  EXPECT_EQ(state_.get("modem.loop"), "1");
  EXPECT_EQ(state_.get("modem.loop.mode"), "3");
  EXPECT_EQ(state_.get("modem.loop.vol"), "8");
  EXPECT_EQ(state_.get("modem.loop.out"), "2");
  EXPECT_EQ(state_.get("modem.loop.in"), "4");
  EXPECT_EQ(exchange(w1, "AT+ZKVLOOP=0,3,8,2,3,0"), kOk);
  EXPECT_EQ(state_.get("modem.loop"), "0");
  // A refused loop command changes nothing.
  EXPECT_EQ(exchange(w1, "AT+ZKVLOOP=1,3,10,2,3,0"), kError);
  // The volume of 10 is above the limit of 9, so the leading 1 must not switch the loop on either.
  EXPECT_EQ(state_.get("modem.loop"), "0");

  EXPECT_EQ(exchange(w2, "AT+SFUN=4"), kOk);
  EXPECT_EQ(state_.get("modem.radio"), "1");
  EXPECT_EQ(exchange(w2, "ATD112@1,#;"), kOk);
  EXPECT_EQ(exchange(w2, "AT+SSAM=1"), kOk);
  EXPECT_EQ(state_.get("modem.call"), "1");
  // Only the digits between "ATD" and "@" are kept as the number.
  EXPECT_EQ(state_.get("modem.call.number"), "112");
  EXPECT_EQ(state_.get("modem.ssam"), "1");
  EXPECT_EQ(exchange(w2, "ATH"), kOk);
  EXPECT_EQ(state_.get("modem.call"), "0");

  // A reboot restarts the modem: radio off, no loop; the cards stay.
  EXPECT_EQ(exchange(w1, "AT+ZKVLOOP=1,1,8,2,3,0"), kOk);
  // Called from the test's thread with the values checked at once, so the reset has to be finished
  // when on_boot() returns. The port opened before the reboot goes on working.
  modem_.on_boot();
  EXPECT_EQ(state_.get("modem.radio"), "0");
  EXPECT_EQ(state_.get("modem.loop"), "0");
  EXPECT_EQ(state_.get("sim.1.state"), "0");
  EXPECT_EQ(exchange(w1, "AT+CREG?"), "\r\n+CREG: 2,0\r\n" + kOk);
}

TEST_F(ModemTest, SimStatesComeFromTheStateTree) {
  // Cuts the 20 characters of the base's sim_states line, line feed included, because a second
  // sim_states key would be refused.
  start("sim_states = [0, 1]\n",
        std::string(kBaseProfile).replace(std::string(kBaseProfile).find("sim_states = [0, 0]\n"),
                                          20, ""));
  int w1 = open_port("stty_w1"), w4 = open_port("stty_w4");
  ASSERT_GE(w1, 0);
  ASSERT_GE(w4, 0);
  EXPECT_EQ(exchange(w1, "AT+EUICC?"), "\r\n+EUICC: 0\r\n" + kOk);
  EXPECT_EQ(exchange(w4, "AT+EUICC?"), "\r\n+EUICC: 1\r\n" + kOk);
  // A card pulled and put back at run time.
  set("sim.1.state", "3");
  // No restart in between: the modem looks the card state up for each query, and stty_w1 reports
  // slot 1 where stty_w4 reports slot 2.
  EXPECT_EQ(exchange(w1, "AT+EUICC?"), "\r\n+EUICC: 3\r\n" + kOk);
  set("sim.2.state", "0");
  EXPECT_EQ(exchange(w4, "AT+EUICC?"), "\r\n+EUICC: 0\r\n" + kOk);
  // Any other text goes out as it is: empty gives a colon without a number.
  set("sim.2.state", "");
  EXPECT_EQ(exchange(w4, "AT+EUICC?"), "\r\n+EUICC: \r\n" + kOk);
}

TEST_F(ModemTest, OneSlotModemRefusesTheSecondSlot) {
  std::string base = kBaseProfile;
  base.replace(base.find("imei = "), std::string("imei = [\"864512038123450\", \"864512038123468\"]").size(),
               "imei = [\"864512038123450\"]");
  // Shortened together with the IMEI list, as a profile whose two lists differ in length does not
  // load.
  base.replace(base.find("sim_states = [0, 0]"), 19, "sim_states = [0]");
  start("", base);
  int w4 = open_port("stty_w4");
  ASSERT_GE(w4, 0);
  EXPECT_EQ(exchange(w4, "AT+EUICC?"), kError);
  EXPECT_EQ(exchange(w4, "AT+CGSN"), kError);
  // The key of a slot that does not exist is not declared at all, rather than declared and empty.
  EXPECT_FALSE(state_.has("sim.2.state"));
}

TEST_F(ModemTest, RegistersAfterTheDelayFollowingSfun4) {
  start();
  int fd = open_port("stty_w2");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(exchange(fd, "AT+SFUN=4"), kOk);
  // Searching at first, registered on the home network after the delay.
  EXPECT_EQ(exchange(fd, "AT+CREG?"), "\r\n+CREG: 2,2\r\n" + kOk);
  EXPECT_EQ(state_.get("modem.registered"), "0");
  ASSERT_TRUE(wait_state("modem.registered", "1"));
  EXPECT_EQ(exchange(fd, "AT+CREG?"), "\r\n+CREG: 2,1,\"2D2A\",\"0E9C1B07\",2\r\n" + kOk);
  // Switching it on again starts no new search.
  EXPECT_EQ(exchange(fd, "AT+SFUN=4"), kOk);
  // A new search would have put the state back to 2 at once.
  EXPECT_EQ(state_.get("modem.creg.state"), "1");

  // The presentation mode is reported as set.
  set("modem.creg.mode", "1");
  // Mode 1 leaves out the area, cell and network type fields, although the modem is still
  // registered.
  EXPECT_EQ(exchange(fd, "AT+CREG?"), "\r\n+CREG: 1,1\r\n" + kOk);

  // What the registered flag makes of each state a scenario sets.
  const std::pair<const char*, const char*> states[] = {{"5", "1"}, {"8", "1"}, {"0", "0"},
                                                        {"2", "0"}, {"3", "0"}, {"4", "0"}};
  for (const auto& [creg, registered] : states) {
    set("modem.creg.state", creg);
    // Read directly after set() without waiting, so the flag has to be worked out before set()
    // returns. States 5 and 8 count as registered, the other four do not.
    EXPECT_EQ(state_.get("modem.registered"), registered) << "state " << creg;
  }
}

TEST_F(ModemTest, NetworkStateDecidesWhereTheSearchEnds) {
  start();
  set("modem.network.state", "3");  // registration denied
  int fd = open_port("stty_w2");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(exchange(fd, "AT+SFUN=4"), kOk);
  // Waits on the state itself, since the registered flag is "0" before and after the search and
  // could not tell when it ended.
  ASSERT_TRUE(wait_state("modem.creg.state", "3"));
  EXPECT_EQ(exchange(fd, "AT+CREG?"), "\r\n+CREG: 2,3\r\n" + kOk);
  EXPECT_EQ(state_.get("modem.registered"), "0");
}

TEST_F(ModemTest, RebootCancelsAPendingRegistration) {
  start();
  int fd = open_port("stty_w2");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(exchange(fd, "AT+SFUN=4"), kOk);
  modem_.on_boot();
  // Longer than the 300 ms delay, so a registration timer that outlived the reboot would have
  // fired by now.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(state_.get("modem.creg.state"), "0");
  EXPECT_EQ(state_.get("modem.registered"), "0");
}

TEST_F(ModemTest, LteModemServesLtePortsAndItsLteCalibration) {
  // The base profile sets persist.modem.l.enable to "0", so this also shows that a given flavour
  // wins over the property.
  start("flavour = \"lte\"\n");
  EXPECT_TRUE(modem_.lte());
  EXPECT_LT(open(dev("stty_w1").c_str(), O_RDWR), 0);
  int fd = open_port("stty_lte1");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(exchange(fd, "AT+SGMR=1,0,3,3"), "\r\nBIT0:LTE B1 AGC calibrated Pass\r\n" + kOk);
  EXPECT_EQ(exchange(fd, "AT+SFUN=4"), kOk);
  ASSERT_TRUE(wait_state("modem.registered", "1"));
  // The last field is 7 here, where the W modem reports 2 in the same place.
  EXPECT_EQ(exchange(fd, "AT+CREG?"), "\r\n+CREG: 2,1,\"2D2A\",\"0E9C1B07\",7\r\n" + kOk);
}

TEST_F(ModemTest, FlavourFollowsThePropertyWhenNotGiven) {
  std::string base = kBaseProfile;
  base.replace(base.find("\"persist.modem.l.enable\" = \"0\""), 30,
               "\"persist.modem.l.enable\" = \"1\"");
  start("", base);
  EXPECT_TRUE(modem_.lte());
  EXPECT_GE(open_port("stty_lte4"), 0);
}

TEST_F(ModemTest, FaultErrorAndSilentTakeNoEffect) {
  start();
  int fd = open_port("stty_w2");
  ASSERT_GE(fd, 0);
  set("modem.fault.sfun4", "error");
  // The refused command must leave the radio off: the fault takes the place of the command's
  // effect, not just of its answer.
  EXPECT_EQ(exchange(fd, "AT+SFUN=4"), kError);
  EXPECT_EQ(state_.get("modem.radio"), "0");

  set("modem.fault.sfun4", "silent");
  write_command(fd, "AT+SFUN=4");
  EXPECT_EQ(read_all(fd, 300ms), "");
  EXPECT_EQ(state_.get("modem.radio"), "0");
  // Heard and logged all the same.
  ASSERT_EQ(modem_.command_count(), 2u);
  // Index 1 is the second command sent, the silent one; its reply is kept as an empty string.
  EXPECT_EQ(modem_.commands(1)[0].text, "AT+SFUN=4");
  EXPECT_EQ(modem_.commands(1)[0].reply, "");

  set("modem.fault.sfun4", "");
  // Emptying the key lifts the fault, and the same command works again.
  EXPECT_EQ(exchange(fd, "AT+SFUN=4"), kOk);
  EXPECT_EQ(state_.get("modem.radio"), "1");
}

TEST_F(ModemTest, FaultCutReplyComesInSeveralWrites) {
  start();
  int fd = open_port("stty_w1");
  ASSERT_GE(fd, 0);
  set("modem.fault.cgmr", "cut 3 150");
  write_command(fd, "AT+CGMR");
  std::vector<std::string> pieces = read_pieces(fd, 3000ms, has_final);
  std::string all;
  for (const std::string& p : pieces) all += p;
  EXPECT_EQ(all, "\r\nVER-A\r\n\r\nVER-B\r\n" + kOk);
  // The 24 bytes come in three writes 150 ms apart, long enough for each write to be picked up by
  // a read of its own.
  EXPECT_EQ(pieces.size(), 3u);
  // The first piece stops inside a line.
  ASSERT_FALSE(pieces.empty());
  EXPECT_NE(pieces[0].back(), '\n');
}

TEST_F(ModemTest, FaultSlowAnswerComesLate) {
  start();
  int fd = open_port("stty_w1");
  ASSERT_GE(fd, 0);
  set("modem.fault.cgsn", "slow 500");
  write_command(fd, "AT+CGSN");
  // 200 ms is well inside the 500 ms delay, so even a first part of the answer would be too early.
  EXPECT_EQ(read_all(fd, 200ms), "");
  EXPECT_EQ(read_all(fd, 2000ms, has_final), "\r\n864512038123450\r\n" + kOk);
  // Answers on one port keep their order behind a slow one.
  write_command(fd, "AT+CGSN");
  write_command(fd, "AT");
  set("modem.fault.cgsn", "");
  // Stopping at the first final result would end after 25 bytes. The two answers together have 31,
  // so a threshold of 30 waits for the second OK as well.
  EXPECT_EQ(read_all(fd, 2000ms, [](const std::string& s) { return s.size() >= 30; }),
            "\r\n864512038123450\r\n" + kOk + kOk);
}

TEST_F(ModemTest, FaultEndlessReplyNeverEnds) {
  start();
  int fd = open_port("stty_w1");
  ASSERT_GE(fd, 0);
  set("modem.fault.euicc", "endless");
  write_command(fd, "AT+EUICC?");
  EXPECT_EQ(read_all(fd, 400ms), "\r\n+EUICC: 0\r\n");

  // Repeating its line until the next command comes.
  set("modem.fault.euicc", "endless 50");
  write_command(fd, "AT+EUICC?");
  std::string stream = read_all(fd, 400ms);
  // 400 ms has room for about eight lines at 50 ms each; asking for four leaves slack on a busy
  // machine.
  EXPECT_GE(stream.size(), 4 * std::string("\r\n+EUICC: 0\r\n").size()) << stream;
  EXPECT_EQ(stream.find("OK"), std::string::npos);
  write_command(fd, "AT");
  std::string after = read_all(fd, 300ms, has_final);
  // Searched for rather than compared, as repeated lines may still be waiting ahead of the OK. The
  // silence checked next shows that the new command ended the repeating.
  EXPECT_NE(after.find(kOk), std::string::npos);
  EXPECT_EQ(read_all(fd, 300ms), "");
}

TEST_F(ModemTest, FaultLongLineAndPromptAndReplacedReply) {
  start();
  int fd = open_port("stty_w1");
  ASSERT_GE(fd, 0);
  set("modem.fault.cgmr", "long 3000");
  std::string reply = exchange(fd, "AT+CGMR");
  // 3000 characters, two line ends of 2 bytes around them and the 6 bytes of OK make 3010; the OK
  // therefore starts at 3004.
  ASSERT_EQ(reply.size(), 3000 + 4 + kOk.size());
  EXPECT_EQ(reply.substr(0, 12), "\r\n0123456789");
  EXPECT_EQ(reply.substr(3004), kOk);

  // The "> " prompt, and nothing else until the next command.
  set("modem.fault.cgmr", "prompt");
  write_command(fd, "AT+CGMR");
  // No line end follows the prompt, so a program that waits for a whole line would not see it.
  EXPECT_EQ(read_all(fd, 300ms), "\r\n> ");
  EXPECT_EQ(exchange(fd, "AT"), kOk);

  set("modem.fault.creg", "reply +CGREG: 0,1");
  EXPECT_EQ(exchange(fd, "AT+CREG?"), "\r\n+CGREG: 0,1\r\n" + kOk);
}

TEST_F(ModemTest, FaultOnOnePortOnly) {
  start();
  int w1 = open_port("stty_w1"), w4 = open_port("stty_w4");
  ASSERT_GE(w1, 0);
  ASSERT_GE(w4, 0);
  set("modem.fault.euicc", "stty_w4 error");
  EXPECT_EQ(exchange(w1, "AT+EUICC?"), "\r\n+EUICC: 0\r\n" + kOk);
  EXPECT_EQ(exchange(w4, "AT+EUICC?"), kError);
}

TEST_F(ModemTest, ProfileFaultAppliesAsOftenAsItSays) {
  start(R"(
[[modem.faults]]
command = "AT+SFUN=4"
kind = "error"
times = 1

[[modem.faults]]
command = "AT+SGMR*"
port = "stty_w1"
kind = "reply"
text = "BIT0:GSM900 Not calibrated"
)");
  int w1 = open_port("stty_w1"), w2 = open_port("stty_w2");
  ASSERT_GE(w1, 0);
  ASSERT_GE(w2, 0);
  EXPECT_EQ(exchange(w2, "AT+SFUN=4"), kError);
  // The first AT+SFUN=4 used up times = 1, so the second one is carried out.
  EXPECT_EQ(exchange(w2, "AT+SFUN=4"), kOk);
  // The final '*' lets AT+SGMR* match this longer command; the same command on stty_w2 gets the
  // normal answer because the fault names a port.
  EXPECT_EQ(exchange(w1, "AT+SGMR=1,0,3,1"), "\r\nBIT0:GSM900 Not calibrated\r\n" + kOk);
  EXPECT_EQ(exchange(w2, "AT+SGMR=1,0,3,1"), "\r\nBIT0:BAND1 AGC calibrated Pass\r\n" + kOk);
}

TEST(ModemFaultSpec, ReadsWhatScenariosWrite) {
  ModemFault f;
  ASSERT_TRUE(vphone::parse_fault_text("stty_w4 cut 5 30", &f));
  EXPECT_EQ(f.port, "stty_w4");
  EXPECT_EQ(f.kind, "cut");
  EXPECT_EQ(f.pieces, 5);
  EXPECT_EQ(f.delay_ms, 30);
  ASSERT_TRUE(vphone::parse_fault_text("reply +CREG: 2, 1", &f));
  // Everything after the kind is kept as text, inner space included. The same `f` is used again,
  // so the empty port also shows that the earlier "stty_w4" was cleared.
  EXPECT_EQ(f.text, "+CREG: 2, 1");
  EXPECT_EQ(f.port, "");
  // Among these, "slow" lacks its number, "error 3" has one too many, "cut 0" asks for no pieces,
  // and "stty_w4" names a port without a kind.
  for (const char* bad : {"", " ", "bogus", "slow", "slow x", "error 3", "cut 0", "stty_w4",
                          "reply", "long -1"}) {
    EXPECT_FALSE(vphone::parse_fault_text(bad, &f)) << '"' << bad << '"';
  }
}

TEST_F(ModemTest, PortsCanBeAbsentOrAppearLate) {
  // absent_ports has to come first, since a key after the [modem.late_ports] header would belong
  // to that table.
  start("absent_ports = [\"stty_w2\"]\n[modem.late_ports]\nstty_w1 = 300\n");
  EXPECT_LT(open(dev("stty_w1").c_str(), O_RDWR), 0);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_LT(open(dev("stty_w2").c_str(), O_RDWR), 0);
  EXPECT_EQ(state_.get("modem.port.stty_w1"), "0");
  EXPECT_GE(open_port("stty_w4"), 0);

  // The port is opened as soon as the state says "1", so its link has to be in place before the
  // state changes.
  ASSERT_TRUE(wait_state("modem.port.stty_w1", "1"));
  int w1 = open_port("stty_w1");
  ASSERT_GE(w1, 0);
  EXPECT_EQ(exchange(w1, "AT"), kOk);
  EXPECT_EQ(state_.get("modem.port.stty_w2"), "0");

  // A scenario plugs the missing port in and takes it away again.
  set("modem.port.stty_w2", "1");
  // Opened without waiting, so setting the key has to create the link before set() returns.
  int w2 = open_port("stty_w2");
  ASSERT_GE(w2, 0);
  EXPECT_EQ(exchange(w2, "AT"), kOk);
  set("modem.port.stty_w2", "0");
  EXPECT_LT(open(dev("stty_w2").c_str(), O_RDWR), 0);
}

TEST_F(ModemTest, StaleLinksOfAnEarlierRunAreReplaced) {
  // Both stale links lead to a file that exists, so a link left alone would open without
  // complaint. The W modem has to replace its own and remove the LTE one.
  ASSERT_EQ(symlink("/dev/null", dev("stty_w1").c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", dev("stty_lte1").c_str()), 0);
  start();
  char target[256] = {};
  // readlink() adds no terminating zero; the cleared buffer with one byte held back supplies it.
  ASSERT_GT(readlink(dev("stty_w1").c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), modem_.pty_path("stty_w1"));
  EXPECT_NE(access(dev("stty_lte1").c_str(), F_OK), 0);
  modem_.stop();
  // Stopped, it leaves no links behind.
  EXPECT_NE(access(dev("stty_w1").c_str(), F_OK), 0);
}

TEST_F(ModemTest, ReadbackPortsSendUnsolicitedText) {
  std::string base = kBaseProfile;
  base.replace(base.find("readback_interval_ms = 0"), 24,
               "readback_interval_ms = 50\nreadback_text = \"+SPLOG: alive\"");
  start("", base);
  int w0 = open_port("stty_w0"), w3 = open_port("stty_w3"), w1 = open_port("stty_w1");
  ASSERT_GE(w0, 0);
  ASSERT_GE(w3, 0);
  ASSERT_GE(w1, 0);
  EXPECT_NE(read_all(w0, 400ms).find("\r\n+SPLOG: alive\r\n"), std::string::npos);
  EXPECT_NE(read_all(w3, 400ms).find("\r\n+SPLOG: alive\r\n"), std::string::npos);
  // stty_w1 is no readback port and must stay quiet through several 50 ms intervals.
  EXPECT_EQ(read_all(w1, 200ms), "");
}

TEST_F(ModemTest, KeepsEveryCommandWithPortAndTime) {
  start();
  int w1 = open_port("stty_w1"), w4 = open_port("stty_w4");
  ASSERT_GE(w1, 0);
  ASSERT_GE(w4, 0);
  std::mutex seen_mutex;
  std::vector<std::string> seen;
  // Runs on the modem's thread, hence the lock. It refers to locals of this test, so it is
  // unsubscribed before they go away.
  int id = modem_.subscribe([&](const AtCommand& c) {
    std::lock_guard<std::mutex> lock(seen_mutex);
    seen.push_back(c.port + " " + c.text);
  });
  auto before = std::chrono::system_clock::now();
  exchange(w1, "AT");
  exchange(w4, "AT+CGSN");
  exchange(w1, "AT+BOGUS");
  modem_.unsubscribe(id);
  std::vector<AtCommand> log = modem_.commands();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].port, "stty_w1");
  EXPECT_EQ(log[0].text, "AT");
  EXPECT_EQ(log[0].reply, kOk);
  EXPECT_EQ(log[1].port, "stty_w4");
  EXPECT_EQ(log[1].text, "AT+CGSN");
  EXPECT_EQ(log[2].text, "AT+BOGUS");
  EXPECT_EQ(log[2].reply, kError);
  EXPECT_GE(log[0].time, before);
  EXPECT_LE(log[0].steady, log[1].steady);
  {
    std::lock_guard<std::mutex> lock(seen_mutex);
    EXPECT_EQ(seen,
              (std::vector<std::string>{"stty_w1 AT", "stty_w4 AT+CGSN", "stty_w1 AT+BOGUS"}));
  }

  // Waiting: a command already there, one that comes later, one that never does.
  EXPECT_EQ(modem_.wait_command("AT+CGSN", 0, 0ms), 1);
  // The search starts at index 2 and the match sits at 1, so the wait runs out.
  EXPECT_EQ(modem_.wait_command("AT+CGSN", 2, 50ms), -1);
  std::thread later([&] {
    std::this_thread::sleep_for(100ms);
    write_command(w4, "AT+EUICC?");
  });
  // Starts at 3, one past the newest command kept so far, and so can only be met by the one the
  // thread writes 100 ms later.
  long at = modem_.wait_command(
      [](const AtCommand& c) { return c.text == "AT+EUICC?" && c.port == "stty_w4"; }, 3, 3000ms);
  later.join();
  EXPECT_EQ(at, 3);
  EXPECT_EQ(modem_.command_count(), 4u);
}

TEST_F(ModemTest, KeepsTheNewestCommandsOfAPortPolledForEver) {
  start();
  int w1 = open_port("stty_w1");
  ASSERT_GE(w1, 0);
  // The answers are drained as a program would read them.
  std::atomic<bool> done{false};
  // Keeps the port's buffer from filling up, which would hold the modem's replies back. The 20 ms
  // timeout lets the thread notice `done` when nothing arrives.
  std::thread reader([&] {
    char buf[65536];
    while (!done) {
      pollfd p{w1, POLLIN, 0};
      if (poll(&p, 1, 20) > 0 && read(w1, buf, sizeof buf) <= 0) break;
    }
  });
  const size_t total = Modem::kMaxCommands * 2;
  std::string batch;
  for (int i = 0; i < 500; ++i) batch += "AT\r";
  // 80 batches of 500 make 40000 commands with indexes 0 to 39999, so the AT+CGSN that follows
  // gets index 40000, which is `total`.
  for (size_t sent = 0; sent < total - 1; sent += 500)
    ASSERT_EQ(write(w1, batch.data(), batch.size()), static_cast<ssize_t>(batch.size()));
  write_command(w1, "AT+CGSN");
  long last = modem_.wait_command("AT+CGSN", 0, 30000ms);
  // Set and joined before the next assertion, because a failing ASSERT returns from the test and a
  // thread still joinable would end the process.
  done = true;
  reader.join();
  ASSERT_EQ(last, static_cast<long>(total));
  EXPECT_EQ(modem_.command_count(), total + 1);
  std::vector<AtCommand> kept = modem_.commands(0);
  // The count still includes dropped commands, but only 20000 to 25000 remain; asking from 0
  // begins at the oldest of those.
  EXPECT_GE(kept.size(), Modem::kMaxCommands);
  EXPECT_LE(kept.size(), Modem::kMaxCommands * 5 / 4);
  EXPECT_EQ(kept.back().text, "AT+CGSN");
  // Indexes stay absolute: the newest is still found by its index.
  ASSERT_EQ(modem_.commands(total).size(), 1u);
  EXPECT_EQ(modem_.commands(total)[0].text, "AT+CGSN");
  // Starting from an index long since dropped is allowed: the search covers what is left and still
  // returns the absolute index.
  EXPECT_EQ(modem_.wait_command("AT+CGSN", 0, 0ms), static_cast<long>(total));
}

}  // namespace
