// The modem's profile section ([modem], [modem.late_ports], [[modem.faults]]):
// its answers, its ports and its misbehaviours, with their defaults.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "section.h"

namespace vphone {

// One misbehaviour of the simulated modem ([[modem.faults]]); see the
// modem section of vphone/README.md for the kinds.
struct ModemFault {
  std::string command;  // the command text; a final '*' makes it a prefix
  std::string port;     // "stty_w4", ...; empty: every port
  std::string kind;     // silent, error, cut, endless, long, prompt, slow, reply, raw, hangup
  int delay_ms = 0;     // slow: wait; cut: gap between pieces; endless: repeat
  int pieces = 3;       // cut: number of writes
  int length = 3000;    // long: characters in the overlong line
  std::string text;     // reply / endless: the data line sent; raw / hangup: the bytes
  int times = 0;        // commands it applies to; 0: every one
};

// The modem ([modem]): its answers and how its ports behave.
struct ModemProfile {
  std::string flavour;               // "w", "lte"; "": as persist.modem.l.enable says
  std::string version;               // AT+CGMR, one data line per text line
  std::vector<std::string> imei;     // AT+CGSN, per SIM slot
  std::vector<std::string> sim_states;  // initial sim.N.state, per SIM slot
  std::string cali_gsm;              // AT+SGMR=1,0,3,0
  std::string cali_wcdma;            // AT+SGMR=1,0,3,1
  std::string cali_lte;              // AT+SGMR=1,0,3,3 (LTE modem only)
  int creg_mode = 2;                 // first number of +CREG
  int network_state = 1;             // registration state reached after AT+SFUN=4
  int register_delay_ms = 3000;      // from AT+SFUN=4 to that state
  std::vector<std::string> absent_ports;  // port names without a /dev node
  std::vector<std::string> echo_ports;       // the firmware echoes each command (ATE1)
  std::vector<std::string> canonical_ports;  // the tty is left in canonical line mode
  std::map<std::string, int> late_ports;  // port name -> ms until its node appears
  std::string readback_text = "+SIND: 11";  // sent now and then on stty_*0 and *3
  int readback_interval_ms = 5000;          // 0: never
  // With "modem=shutdown" on the kernel command line: ms from the program's
  // start until the modem control service reports "Modem Alive".
  int alive_delay_ms = 500;
  std::vector<ModemFault> faults;
};

// Reads [modem] into `out`; the message names the file, line and key.
bool read_modem_profile(const toml::node& node, ModemProfile* out, const std::string& file,
                        std::string* error);

}  // namespace vphone
