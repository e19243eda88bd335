// The simulated modem: the phone's five modem AT ports as pseudo-terminals,
// with the AT interpreter (at_interpreter.h) behind each of them.
//
// Mimics the modem driver's tty character devices /dev/stty_w0..4 (W modem)
// or /dev/stty_lte0..4 (LTE modem). Each port is a pty pair whose slave the
// phone's /dev links to; the pty is in raw mode without echo, as the
// driver's ttys are, so the program reads exactly the bytes the modem
// writes and sets no attributes itself. Faithful: command lines end at a
// carriage return (a line feed is taken as well), replies use V.250
// framing ("\r\nTEXT\r\n" lines, then "\r\nOK\r\n" or "\r\nERROR\r\n"), the
// answers on one port keep their order, a reply can come late, in pieces,
// never end, be a "> " prompt or any bytes at all, or the port can hang up
// (its terminal closed under the reader, a new one put in its place); ports
// can be missing or appear later; the
// readback ports (the first and fourth) send unsolicited text now and then,
// which is dropped when nobody reads it. Line faults of the profile: a port
// whose firmware echoes (ATE1) sends back every byte it receives ahead of
// the answer, as a modem echoes characters as they arrive; a port left in
// canonical line mode keeps a fresh tty's line discipline (reads end at a
// line feed, carriage returns from the modem become line feeds, a "> "
// prompt without a line end is never delivered), with the tty's own echo
// off. Simplified: every port answers
// every command (the real firmware serves some ports with other tasks), a
// prompt does not wait for the text it asks for (the next line is a
// command again), there is no flow control (a port whose buffer is full
// drops unsolicited text and holds replies back until it drains), and the
// modem keeps each pty open itself, so bytes nobody read before the port was
// closed wait there for its next opener.
//
// Every command received is kept with its port and time, for scenarios
// (`wait at`, `expect at`, `expect no at`) and the viewer: the newest
// kMaxCommands to kMaxCommands * 5 / 4 of them (a screen that polls the
// modem for hours). Command indexes are absolute, as the log daemon's line
// indexes are: a command keeps its index after older ones were dropped.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "at_interpreter.h"
#include "device.h"
#include "modem_profile.h"
#include "profile.h"
#include "state_tree.h"

namespace vphone {

// One command line the modem received.
struct AtCommand {
  std::string port;   // "stty_w1"
  std::string text;   // the command without its line end
  std::string reply;  // what the modem meant to answer, framed; "" when silent
  std::string ending;  // what ended the line: "\r", "\n", or "\r\n" (a line feed right after)
  std::chrono::system_clock::time_point time;    // for logs and the viewer
  std::chrono::steady_clock::time_point steady;  // for waits
};

// True when the profile's modem is the LTE modem: [modem] flavour, or, when
// that is not given, the property persist.modem.l.enable being "1".
bool modem_is_lte(const Profile& profile);

// The port names of a flavour, in port order ("stty_w0".."stty_w4").
std::vector<std::string> modem_port_names(bool lte);

class Modem : public Device {
 public:
  Modem();
  ~Modem() override;
  Modem(const Modem&) = delete;
  Modem& operator=(const Modem&) = delete;

  // Device: start() with the phone's profile, state tree and /dev.
  bool attach(PhoneContext& phone, std::string* error) override;
  // A reboot restarts the modem: its own state goes back to power-on
  // values and pending answers are dropped; the ports stay.
  void on_boot() override;
  void detach() override { stop(); }
  // The ports move to terminals of the new sandbox's own devpts.
  bool on_sandbox_ready(const PhoneRoot& inside, std::string* error) override;

  // Creates the ptys (from the host's /dev/ptmx until a sandbox stands),
  // declares the state keys, links the present ports into the phone's /dev
  // ("/dev/stty_w1" -> "/dev/pts/N") and starts the modem's thread.
  // `profile` and `state` must outlive the modem.
  bool start(const Profile& profile, StateTree& state, const PhoneRoot& root, std::string* error);
  void stop();

  bool lte() const { return lte_; }
  // The pty slave behind a port ("/dev/pts/7"), empty for an unknown name.
  std::string pty_path(const std::string& port) const;

  static constexpr size_t kMaxCommands = 20000;

  // The command log, oldest first: command_count() is the index one past
  // the newest; commands(from) the kept ones from index `from` on (which
  // may start later than `from`).
  size_t command_count() const;
  std::vector<AtCommand> commands(size_t from = 0) const;
  // Waits until a command at index >= `from` satisfies `match`; returns its
  // index, or -1 when `timeout` passes first.
  long wait_command(const std::function<bool(const AtCommand&)>& match, size_t from,
                    std::chrono::milliseconds timeout) const;
  // The same for a command of exactly `text` on any port.
  long wait_command(const std::string& text, size_t from,
                    std::chrono::milliseconds timeout) const;
  // Calls `fn` for every command as it is received (on the modem's
  // thread; `fn` must not call back into the modem's waits). Returns an id.
  int subscribe(std::function<void(const AtCommand&)> fn);
  void unsubscribe(int id);

 private:
  struct Port;
  struct Timer {
    std::chrono::steady_clock::time_point at;
    std::function<void()> fn;
  };

  void loop();
  void read_port(Port& port);
  void on_command(Port& port, const std::string& text, char ending);
  void hang_up(Port& port);
  void send(Port& port, const std::string& bytes, std::chrono::milliseconds after);
  void flush_port(Port& port, std::chrono::steady_clock::time_point now);
  void set_present(Port& port, bool present);
  bool renew_terminal(Port& port, std::string* error);
  void run_timers(std::chrono::steady_clock::time_point now);
  void run_on_loop(std::function<void()> fn);
  void wake();
  const ModemFault* find_fault(const Port& port, const std::string& command, ModemFault* scratch);

  const Profile* profile_ = nullptr;
  StateTree* state_ = nullptr;
  PhoneRoot root_;       // the phone's file system, where the port links are
  PhoneRoot terminals_;  // the sandbox whose devpts gives the ports' terminals
  bool lte_ = false;
  std::unique_ptr<AtInterpreter> interpreter_;
  std::vector<std::unique_ptr<Port>> ports_;
  std::vector<int> fault_uses_;  // per profile fault, how often it applied
  std::vector<Timer> timers_;    // loop thread only
  std::chrono::steady_clock::time_point next_readback_;
  std::vector<int> watch_ids_;

  int wake_fd_ = -1;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::mutex inbox_mutex_;
  std::condition_variable inbox_done_;
  std::vector<std::function<void()>> inbox_;
  uint64_t inbox_posted_ = 0, inbox_run_ = 0;

  mutable std::mutex log_mutex_;
  mutable std::condition_variable log_changed_;
  std::vector<AtCommand> log_;
  size_t log_dropped_ = 0;  // the index of log_[0]
  std::map<int, std::function<void(const AtCommand&)>> subscribers_;
  int next_subscriber_ = 1;
};

// Reads a fault as a scenario writes it into modem.fault.NAME:
// "[PORT] KIND [ARGS]", e.g. "error", "stty_w4 silent", "slow 3000",
// "cut 3 50", "long 3000", "endless 500", "reply +CREG: 1", "prompt",
// "raw 600 \r\nl1\r\n|\r\nOK\r\n", "hangup \r\npart\r\n". The text of
// raw and hangup takes the escapes \r, \n, \t, \\ and \xHH.
// Returns false for a text that is not a fault ("" is no fault and also
// returns false).
bool parse_fault_text(const std::string& text, ModemFault* out);

}  // namespace vphone
