/*
 * Turns the text of a stream request into a ServiceRequest and packs data for the second shell
 * protocol. Parsing works on views of the caller's text and copies the parts it keeps; a name it
 * does not recognise comes back as kUnknown, so the caller must check the kind.
 */
#include "adb_service.h"

namespace vphone::adb {

ServiceRequest parse_service(std::string_view name) {
  ServiceRequest r;
  while (!name.empty() && name.back() == '\0') name.remove_suffix(1);
  // The first colon splits, so a command may hold more of them: "shell,v2,raw:echo a:b" gives the
  // arguments "v2,raw" and the command "echo a:b".
  size_t colon = name.find(':');
  if (colon == std::string_view::npos) return r;
  std::string_view head = name.substr(0, colon);
  std::string_view rest = name.substr(colon + 1);
  if (head == "exec") {
    r.kind = ServiceRequest::kExec;
    r.command = rest;
    return r;
  }
  if (head == "sync") {
    r.kind = rest.empty() ? ServiceRequest::kSync : ServiceRequest::kUnknown;
    return r;
  }
  if (head == "reboot") {
    r.kind = ServiceRequest::kReboot;
    r.argument = rest;
    return r;
  }
  if (head == "root" || head == "unroot") {
    r.kind = rest.empty() ? (head == "root" ? ServiceRequest::kRoot : ServiceRequest::kUnroot)
                          : ServiceRequest::kUnknown;
    return r;
  }
  // shell[,ARG...]:COMMAND
  std::string_view word = head.substr(0, head.find(','));
  if (word != "shell") return r;
  r.kind = ServiceRequest::kShell;
  r.command = rest;
  bool raw = false, pty = false;
  // A plain "shell" has no comma, and substr(6) on its five letters would throw.
  std::string_view args = head.size() > word.size() ? head.substr(word.size() + 1) : std::string_view();
  while (!args.empty()) {
    size_t comma = args.find(',');
    std::string_view arg = args.substr(0, comma);
    if (arg == "v2") {
      r.shell_v2 = true;
    } else if (arg == "raw") {
      raw = true;
    } else if (arg == "pty") {
      pty = true;
    } else if (arg.substr(0, 5) == "TERM=") {
      r.term = arg.substr(5);
    }
    if (comma == std::string_view::npos) break;
    args.remove_prefix(comma + 1);
  }
  // By default a shell without a command gets a terminal, one with a
  // command does not; the client may ask otherwise.
  r.pty = pty ? true : raw ? false : r.command.empty();
  return r;
}

// The length counts the data without the header: id 1 with "hi" gives the bytes 01 02 00 00 00 68
// 69.
std::string shell_packet(uint8_t id, std::string_view data) {
  std::string out;
  out.reserve(kShellHeader + data.size());
  out.push_back(static_cast<char>(id));
  uint32_t n = static_cast<uint32_t>(data.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  out.append(data);
  return out;
}

}  // namespace vphone::adb
