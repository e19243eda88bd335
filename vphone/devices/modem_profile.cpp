/*
 * Turns the parsed [modem] table into a ModemProfile and refuses values the modem could not act
 * on. Plain keys are read first through one Section, then the late_ports table and the faults
 * list. Only after finish() accepts the section do the checks that compare keys with each other or
 * with the known port names run. Everything is read straight into the caller's profile, so a false
 * return can leave it partly filled. Its node must be a table.
 */
#include "modem_profile.h"

#include <set>

namespace vphone {

namespace {

// The modem's port names, both flavours.
bool is_modem_port(const std::string& name) {
  // The size test allows exactly one character after the prefix: "stty_w4" is 6 + 1 and passes,
  // "stty_w10" is too long, and "stty_w5" falls outside the digit range.
  for (const char* prefix : {"stty_w", "stty_lte"}) {
    std::string p(prefix);
    if (name.size() == p.size() + 1 && name.compare(0, p.size(), p) == 0 &&
        name.back() >= '0' && name.back() <= '4') {
      return true;
    }
  }
  return false;
}

bool parse_modem_fault(const toml::node& item, ModemProfile* m, const std::string& file,
                       std::string* e) {
  // Must list the same names as the message below, which spells them out for the user.
  static const std::set<std::string> kinds = {"silent", "error", "cut",   "endless", "long",
                                              "prompt", "slow",  "reply", "raw",     "hangup"};
  if (!item.is_table()) {
    return refuse_key(item, "modem.faults", "must hold tables ([[modem.faults]])", file, e);
  }
  Section s(*item.as_table(), "modem.faults", file, e);
  ModemFault fault;
  s.string("command", &fault.command);
  s.string("port", &fault.port);
  s.string("kind", &fault.kind);
  s.integer("delay_ms", &fault.delay_ms, 0, 3600000);
  s.integer("pieces", &fault.pieces, 1, 4096);
  s.integer("length", &fault.length, 1, 1 << 20);
  s.string("text", &fault.text);
  s.integer("times", &fault.times, 0, 1000000);
  // The results of the reads above are not looked at; this is the one place where they can stop
  // the fault from being taken.
  if (!s.finish()) return false;
  if (fault.command.empty()) return s.fail(item, "command", "is needed");
  if (!kinds.count(fault.kind)) {
    return s.fail(item, "kind",
                  "must be one of silent, error, cut, endless, long, prompt, slow, reply, raw, hangup");
  }
  if (!fault.port.empty() && !is_modem_port(fault.port)) {
    return s.fail(item, "port", "must name a modem port (stty_w0..4, stty_lte0..4)");
  }
  m->faults.push_back(std::move(fault));
  return true;
}

}  // namespace

bool read_modem_profile(const toml::node& node, ModemProfile* out, const std::string& file,
                        std::string* e) {
  const toml::table& table = *node.as_table();
  Section s(table, "modem", file, e);
  ModemProfile& m = *out;
  s.string("flavour", &m.flavour);
  s.string("version", &m.version);
  s.text_list("imei", false, &m.imei);
  s.text_list("sim_states", true, &m.sim_states);
  s.string("cali_gsm", &m.cali_gsm);
  s.string("cali_wcdma", &m.cali_wcdma);
  s.string("cali_lte", &m.cali_lte);
  s.integer("creg_mode", &m.creg_mode, 0, 9);
  s.integer("network_state", &m.network_state, 0, 99);
  s.integer("register_delay_ms", &m.register_delay_ms, 0, 3600000);
  s.text_list("absent_ports", false, &m.absent_ports);
  s.text_list("echo_ports", false, &m.echo_ports);
  s.text_list("canonical_ports", false, &m.canonical_ports);
  s.string("readback_text", &m.readback_text);
  s.integer("readback_interval_ms", &m.readback_interval_ms, 0, 3600000);
  s.integer("alive_delay_ms", &m.alive_delay_ms, 0, 3600000);
  if (const toml::node* late = s.node("late_ports")) {
    if (!late->is_table()) return s.fail(*late, "late_ports", "must be a table of port = ms");
    Section ls(*late->as_table(), "modem.late_ports", file, e);
    // The keys here are port names, not fixed words, so the table is walked and each key is
    // checked before its delay is read through the same Section.
    for (const auto& [key, value] : *late->as_table()) {
      std::string port(key.str());
      int ms = 0;
      if (!is_modem_port(port)) return ls.fail(value, port.c_str(), "is not a modem port");
      if (!ls.integer(port.c_str(), &ms, 0, 3600000)) return false;
      m.late_ports[port] = ms;
    }
    if (!ls.finish()) return false;
  }
  if (const toml::node* faults = s.node("faults")) {
    const toml::array* list = faults->as_array();
    if (!list) return s.fail(*faults, "faults", "must be an array of tables ([[modem.faults]])");
    // A given list replaces whatever faults the profile already held; without the key they stay.
    m.faults.clear();
    for (const toml::node& item : *list) {
      if (!parse_modem_fault(item, &m, file, e)) return false;
    }
  }
  if (!s.finish()) return false;
  if (!m.flavour.empty() && m.flavour != "w" && m.flavour != "lte") {
    return s.fail(*table.get("flavour"), "flavour", "must be \"w\" or \"lte\"");
  }
  // Two empty lists agree and pass. When "imei" is not in the file, the message points at the
  // whole [modem] table instead.
  if (m.imei.size() != m.sim_states.size()) {
    const toml::node* at = table.get("imei") ? table.get("imei") : &node;
    return s.fail(*at, "imei", "must name one IMEI per SIM slot (as many as \"sim_states\")");
  }
  // Limits "imei" as well, since both lists are known to have the same length by now.
  if (m.sim_states.size() > 2) {
    return s.fail(*table.get("sim_states"), "sim_states", "may describe at most two SIM slots");
  }
  // Names of either flavour pass, whichever the profile selects, because the flavour may be left
  // open here and follow from a property.
  for (const char* key : {"absent_ports", "echo_ports", "canonical_ports"}) {
    const std::vector<std::string>& ports = std::string(key) == "absent_ports" ? m.absent_ports
                                            : std::string(key) == "echo_ports" ? m.echo_ports
                                                                               : m.canonical_ports;
    for (const std::string& port : ports) {
      if (!is_modem_port(port)) {
        return s.fail(*table.get(key), key, "names \"" + port + "\", which is not a modem port");
      }
    }
  }
  return true;
}

}  // namespace vphone
