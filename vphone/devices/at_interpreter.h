// The simulated modem's AT command interpreter: what the modem firmware
// answers to each command the factory program sends, and what each command
// changes in the modem (radio, registration, call, voice loop, SIM power).
//
// Mimics the firmware behind the phone's modem AT ports as seen
// through V.250 framing in verbose mode without echo (ATE0 V1): every reply
// is zero or more information lines followed by a final "OK" or "ERROR".
// Faithful: the command texts and reply shapes the program parses ("+EUICC:
// N", "+CREG: MODE,STATE[,LAC,CI,ACT]", multi-line calibration reports of
// "BITn:item" lines, bare IMEI and version lines), the registration that
// follows switching the protocol stack on after a delay, and the refusal
// ("ERROR") of everything it does not know. Simplified: commands are matched
// as exact texts (upper case, no spaces), only the commands the program
// uses are known, the SIM slot is chosen by the port (the fifth port is the
// second SIM's channel, every other port the first's), and no unsolicited
// result codes are sent on the command ports.
//
// The interpreter only decides; the port model (modem_device.h) frames, shapes
// (faults) and writes the answer. It runs on the modem's loop thread only.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "modem_profile.h"
#include "state_tree.h"

namespace vphone {

// A reply as the firmware means it, before framing.
struct AtReply {
  std::vector<std::string> lines;  // information lines, in order
  std::string final = "OK";        // "OK" or "ERROR"
};

class AtInterpreter {
 public:
  // Runs `fn` on the modem's loop thread after `delay`.
  using Schedule = std::function<void(std::chrono::milliseconds delay, std::function<void()> fn)>;

  AtInterpreter(const ModemProfile& profile, bool lte, StateTree& state, Schedule schedule);
  ~AtInterpreter();
  AtInterpreter(const AtInterpreter&) = delete;
  AtInterpreter& operator=(const AtInterpreter&) = delete;

  // Declares the modem's state keys with their initial values (from the
  // profile and, for keys the profile's [state] seeds, left to the caller).
  void declare_state();
  // Puts the modem's own state back to power-on values, as a phone reboot
  // restarts the modem: radio off, not registered, no call, no loop. SIM
  // cards and the network stay as they are.
  void reset();

  // Handles one command received on port `port` (0..4).
  AtReply handle(int port, const std::string& command);

  // A short name for a known command ("sfun4" for "AT+SFUN=4"), used in
  // the fault keys modem.fault.NAME; empty for an unknown command.
  static std::string command_id(const std::string& command);
  // Every name command_id() can give.
  static std::vector<std::string> command_ids();

  int slot_count() const { return static_cast<int>(profile_.sim_states.size()); }

 private:
  int slot_of(int port) const { return port == 4 ? 2 : 1; }
  void set(const std::string& key, const std::string& value);
  AtReply radio_on();
  AtReply creg();
  AtReply voice_loop(const std::string& args);
  void update_registered();

  const ModemProfile& profile_;
  bool lte_;
  StateTree& state_;
  Schedule schedule_;
  // Bumped by every radio-on and reset, so that a registration timer of an
  // earlier power cycle does nothing.
  unsigned radio_generation_ = 0;
  int watch_id_ = 0;
};

// Splits a profile text into reply lines: one per line, blank lines and
// the surrounding carriage returns dropped.
std::vector<std::string> split_reply_lines(const std::string& text);

}  // namespace vphone
