// The simulated modem's command set: one row per command the factory
// program sends, each with the short name used by the fault keys.
#include "at_interpreter.h"

#include <climits>
#include <cstdlib>

namespace vphone {

namespace {

// One row of the table. The id is what handle() branches on and what the fault keys use, so
// renaming one here changes both.
struct KnownCommand {
  const char* text;  // exact text, or a prefix when `prefix` is set
  const char* id;
  bool prefix;
};

// command_id() searches the rows from the top and the first match wins. A new row also needs a
// branch for its id in handle(), which otherwise ends at its final ERROR.
const KnownCommand kCommands[] = {
    {"AT", "at", false},
    {"AT+SMMSWAP=0", "smmswap", false},
    {"AT+CGMR", "cgmr", false},
    {"AT+SGMR=1,0,3,0", "sgmr0", false},
    {"AT+SGMR=1,0,3,1", "sgmr1", false},
    {"AT+SGMR=1,0,3,3", "sgmr3", false},
    {"AT+CGSN", "cgsn", false},
    {"AT+SFUN=2", "sfun2", false},
    {"AT+SFUN=4", "sfun4", false},
    {"AT+EUICC?", "euicc", false},
    {"AT+CREG?", "creg", false},
    {"ATD112@1,#;", "dial", false},
    {"AT+SSAM=1", "ssam", false},
    {"ATH", "ath", false},
    {"AT+ZKVLOOP=", "zkvloop", true},
};

// A field of decimal digits only (the voice-loop arguments).
bool decimal(const std::string& field, int* out) {
  // The six-digit cap keeps the value far inside an int, so atoi cannot overflow: "999999" passes,
  // "1000000" is refused. Leading zeros count towards the six.
  if (field.empty() || field.size() > 6) return false;
  for (char c : field) {
    // Signs and spaces are refused too, so a parsed value is never negative and callers need to
    // check upper bounds only.
    if (c < '0' || c > '9') return false;
  }
  *out = std::atoi(field.c_str());
  return true;
}

// Empty fields are kept, because the voice-loop command is recognised by its field count:
// "4,,,,,,1,2" gives eight fields, "4", five empty ones, "1" and "2". An empty text gives one
// empty field.
std::vector<std::string> split_commas(const std::string& text) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    fields.push_back(text.substr(start, comma == std::string::npos ? std::string::npos
                                                                    : comma - start));
    if (comma == std::string::npos) return fields;
    start = comma + 1;
  }
}

// The state is compared as text, so anything else, such as "2" while searching or free text from a
// scenario, counts as not registered.
bool is_registered_state(const std::string& state) {
  // Home network, roaming, and attached for emergency bearer services.
  return state == "1" || state == "5" || state == "8";
}

AtReply error() {
  AtReply reply;
  reply.final = "ERROR";
  return reply;
}

// The final result stays "OK" even when the text is empty; the reply then has no information
// lines.
AtReply lines_of(const std::string& text) {
  AtReply reply;
  reply.lines = split_reply_lines(text);
  return reply;
}

}  // namespace

std::vector<std::string> split_reply_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Start may equal the size, after a closing newline or for an empty text. That last round finds
  // no newline, yields an empty line that is dropped, and ends the loop.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos
                                                                    : end - start);
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// The profile and the state tree are held by reference and must outlive the interpreter; the
// destructor still uses the tree.
AtInterpreter::AtInterpreter(const ModemProfile& profile, bool lte, StateTree& state,
                             Schedule schedule)
    : profile_(profile), lte_(lte), state_(state), schedule_(std::move(schedule)) {}

std::string AtInterpreter::command_id(const std::string& command) {
  for (const KnownCommand& known : kCommands) {
    // A prefix row compares only as many characters as its own text has, so a command shorter than
    // the prefix does not match.
    if (known.prefix ? command.compare(0, std::string(known.text).size(), known.text) == 0
                     : command == known.text) {
      return known.id;
    }
  }
  return {};
}

std::vector<std::string> AtInterpreter::command_ids() {
  std::vector<std::string> ids;
  for (const KnownCommand& known : kCommands) ids.push_back(known.id);
  return ids;
}

void AtInterpreter::set(const std::string& key, const std::string& value) {
  state_.set(key, value, nullptr);
}

AtInterpreter::~AtInterpreter() {
  // The watch callback holds a bare pointer to this object, so it must be gone before the object
  // is. An id of 0 means declare_state() never set a watch.
  if (watch_id_) state_.unwatch(watch_id_);
}

void AtInterpreter::update_registered() {
  std::string registered = is_registered_state(state_.get("modem.creg.state")) ? "1" : "0";
  // Writes only on a real change: going from "1" to "5" keeps the phone registered and leaves the
  // key alone.
  if (state_.get("modem.registered") != registered) {
    state_.set("modem.registered", registered, nullptr);
  }
}

void AtInterpreter::declare_state() {
  state_.declare("modem.radio", "0", KeyType::flag().output());
  state_.declare("modem.creg.mode", std::to_string(profile_.creg_mode), KeyType::integer(0, 255).output());
  state_.declare("modem.creg.state", "0", KeyType::integer(0, 255));
  state_.declare("modem.network.state", std::to_string(profile_.network_state), KeyType::integer(0, 255));
  state_.declare("modem.registered", "0", KeyType::flag().output());
  // Whoever changes the registration state (the modem, a scenario, the
  // viewer), modem.registered follows it.
  if (!watch_id_) {
    // Set once even if declare_state() runs again; a second watch would overwrite the first id,
    // and the destructor could then remove only one of them.
    watch_id_ = state_.watch("modem.creg.state", [this](const std::string&, const std::string&) {
      update_registered();
    });
  }
  state_.declare("modem.call", "0", KeyType::flag().output());
  state_.declare("modem.call.number", "", KeyType::text().output());
  state_.declare("modem.ssam", "0", KeyType::flag().output());
  for (const char* key : {"modem.loop", "modem.loop.mode", "modem.loop.vol", "modem.loop.type",
                          "modem.loop.format", "modem.loop.delay", "modem.loop.out",
                          "modem.loop.in"}) {
    state_.declare(key, "0", KeyType::integer(INT_MIN, INT_MAX).output());
  }
  // Slots count from 1 in the key names and from 0 in the profile: "sim.1.state" starts from
  // sim_states[0].
  for (int slot = 1; slot <= slot_count(); ++slot) {
    std::string base = "sim." + std::to_string(slot);
    // A profile or a scenario may give any text (sent as it is); the
    // viewer takes the card states the modem reports.
    state_.declare(base + ".state", profile_.sim_states[slot - 1], KeyType::integer(0, 255));
    state_.declare(base + ".on", "0", KeyType::flag().output());
  }
}

void AtInterpreter::reset() {
  ++radio_generation_;
  set("modem.radio", "0");
  set("modem.creg.state", "0");
  set("modem.call", "0");
  set("modem.call.number", "");
  set("modem.ssam", "0");
  for (const char* key : {"modem.loop", "modem.loop.mode", "modem.loop.vol", "modem.loop.type",
                          "modem.loop.format", "modem.loop.delay", "modem.loop.out",
                          "modem.loop.in"}) {
    set(key, "0");
  }
  for (int slot = 1; slot <= slot_count(); ++slot) set("sim." + std::to_string(slot) + ".on", "0");
}

AtReply AtInterpreter::handle(int port, const std::string& command) {
  std::string id = command_id(command);
  int slot = slot_of(port);
  // Port 4 maps to slot 2, so on a phone with one SIM the commands that concern a slot answer
  // ERROR there, while the others work on every port.
  bool has_slot = slot <= slot_count();
  if (id == "at" || id == "smmswap") return AtReply{};
  if (id == "cgmr") return lines_of(profile_.version);
  if (id == "sgmr0") return lines_of(profile_.cali_gsm);
  if (id == "sgmr1") return lines_of(profile_.cali_wcdma);
  // A W modem has no LTE part to report on.
  if (id == "sgmr3") return lte_ ? lines_of(profile_.cali_lte) : error();
  // Relies on the profile holding an IMEI for each entry of sim_states, since has_slot is checked
  // against the latter.
  if (id == "cgsn") return has_slot ? lines_of(profile_.imei[slot - 1]) : error();
  if (id == "euicc") {
    if (!has_slot) return error();
    AtReply reply;
    reply.lines.push_back("+EUICC: " + state_.get("sim." + std::to_string(slot) + ".state"));
    return reply;
  }
  if (id == "sfun2") {
    if (!has_slot) return error();
    set("sim." + std::to_string(slot) + ".on", "1");
    return AtReply{};
  }
  if (id == "sfun4") return radio_on();
  if (id == "creg") return creg();
  if (id == "dial") {
    // An emergency call needs the radio, not a SIM or a registration.
    if (state_.get("modem.radio") != "1") return error();
    set("modem.call", "1");
    set("modem.call.number", "112");
    return AtReply{};
  }
  if (id == "ssam") {
    set("modem.ssam", "1");
    return AtReply{};
  }
  if (id == "ath") {
    set("modem.call", "0");
    set("modem.call.number", "");
    return AtReply{};
  }
  if (id == "zkvloop") return voice_loop(command.substr(std::string("AT+ZKVLOOP=").size()));
  return error();
}

AtReply AtInterpreter::radio_on() {
  // Repeating the command while the radio is on answers OK without going back to searching or
  // starting a second timer.
  if (state_.get("modem.radio") == "1") return AtReply{};
  unsigned generation = ++radio_generation_;
  set("modem.radio", "1");
  set("modem.creg.state", "2");  // searching
  // The generation is captured by value. If a reset and a new radio-on happen within the delay,
  // the radio reads "1" again, and only the number tells the old timer from the new one. The
  // network state is read when the timer fires, so a change made during the delay counts.
  auto registered = [this, generation] {
    if (generation != radio_generation_ || state_.get("modem.radio") != "1") return;
    set("modem.creg.state", state_.get("modem.network.state"));
  };
  // Without a delay the registration is complete before the OK is returned.
  if (profile_.register_delay_ms <= 0) {
    registered();
  } else {
    schedule_(std::chrono::milliseconds(profile_.register_delay_ms), registered);
  }
  return AtReply{};
}

AtReply AtInterpreter::creg() {
  std::string mode = state_.get("modem.creg.mode");
  std::string stat = state_.get("modem.creg.state");
  AtReply reply;
  // State "8" counts as registered for modem.registered but gets the short form here. With mode 2
  // and state 1 an LTE modem answers +CREG: 2,1,"2D2A","0E9C1B07",7; while searching it answers
  // +CREG: 2,2.
  if (mode == "2" && (stat == "1" || stat == "5")) {
    // Mode 2 adds the location area, the cell and the access technology
    // (2 UTRAN, 7 E-UTRAN) once registered.
    reply.lines.push_back("+CREG: 2," + stat + ",\"2D2A\",\"0E9C1B07\"," + (lte_ ? "7" : "2"));
  } else {
    reply.lines.push_back("+CREG: " + mode + "," + stat);
  }
  return reply;
}

// The number of fields selects the form. "1,0,5,2,1,300" switches the loop on with mode 0, volume
// 5, type 2, format 1 and delay 300.
AtReply AtInterpreter::voice_loop(const std::string& args) {
  std::vector<std::string> f = split_commas(args);
  int v[8] = {};
  if (f.size() == 6) {
    // All six fields are parsed and checked before the first key is written, so a refused command
    // changes nothing.
    for (int i = 0; i < 6; ++i) {
      if (!decimal(f[i], &v[i])) return error();
    }
    if (v[0] > 1 || v[2] > 9) return error();  // en is 0 or 1; volume 0..9
    set("modem.loop", f[0] == "1" ? "1" : "0");
    set("modem.loop.mode", std::to_string(v[1]));
    set("modem.loop.vol", std::to_string(v[2]));
    set("modem.loop.type", std::to_string(v[3]));
    set("modem.loop.format", std::to_string(v[4]));
    set("modem.loop.delay", std::to_string(v[5]));
    return AtReply{};
  }
  // Device selection: "4,,,,,,OUT,IN".
  if (f.size() == 8 && f[0] == "4") {
    // Device selection takes no other arguments: a value in any of the five middle fields refuses
    // the command.
    for (int i = 1; i <= 5; ++i) {
      if (!f[i].empty()) return error();
    }
    if (!decimal(f[6], &v[6]) || !decimal(f[7], &v[7])) return error();
    set("modem.loop.out", std::to_string(v[6]));
    set("modem.loop.in", std::to_string(v[7]));
    return AtReply{};
  }
  return error();
}

}  // namespace vphone
