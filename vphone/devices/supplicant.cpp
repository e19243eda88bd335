// The simulated supplicant's answers (see supplicant.h).
#include "supplicant.h"

#include <algorithm>
#include <cstdlib>

namespace vphone {

namespace {

// Arrays, not pointers, so that sizeof minus one is the text's length: 7 for "IFNAME=" and 8 for
// "wifi.ap.".
constexpr const char kPrefix[] = "IFNAME=";
constexpr const char kInterface[] = "wlan0";
constexpr const char kApKey[] = "wifi.ap.";

}  // namespace

// Matches the whole text exactly. An unknown text leaves `out` untouched, so a caller can preset
// the value it falls back to.
bool parse_scan_fault(const std::string& text, ScanFault* out) {
  static const std::pair<const char*, ScanFault> kNames[] = {
      {"", ScanFault::kNone},          {"refused", ScanFault::kRefused},
      {"empty", ScanFault::kEmpty},    {"no-event", ScanFault::kNoEvent},
      {"no-results", ScanFault::kNoResults},
  };
  for (const auto& [name, fault] : kNames) {
    if (text == name) {
      *out = fault;
      return true;
    }
  }
  return false;
}

// Cuts at the first four commas and leaves the rest to the name: "aa,2412,-40,[ESS],a,b" gives the
// name "a,b". When it returns false, `out` may already hold the leading fields.
bool parse_access_point(const std::string& value, AccessPoint* out) {
  if (value.empty()) return false;
  std::string* fields[] = {&out->bssid, &out->freq, &out->signal, &out->flags};
  size_t start = 0;
  for (std::string* field : fields) {
    size_t comma = value.find(',', start);
    if (comma == std::string::npos) return false;
    *field = value.substr(start, comma - start);
    start = comma + 1;
  }
  out->ssid = value.substr(start);
  return true;
}

std::string scan_results_text(const std::vector<AccessPoint>& aps) {
  std::string text = "bssid / frequency / signal level / flags / ssid\n";
  for (const AccessPoint& ap : aps) {
    text += ap.bssid + "\t" + ap.freq + "\t" + ap.signal + "\t" + ap.flags + "\t" + ap.ssid + "\n";
  }
  return text;
}

SupplicantReply supplicant_answer(const std::string& command, ScanFault fault,
                                  const std::vector<AccessPoint>& aps) {
  SupplicantReply reply;
  std::string cmd = command;
  while (!cmd.empty() && (cmd.back() == '\n' || cmd.back() == '\r')) cmd.pop_back();
  if (cmd.rfind(kPrefix, 0) == 0) {
    // For "IFNAME=wlan0 PING" the space is at 12, so the interface is the 12 - 7 = 5 characters
    // after the prefix and "PING" remains. Without a space the command becomes empty and ends as
    // an unknown one.
    size_t space = cmd.find(' ');
    std::string iface = cmd.substr(sizeof kPrefix - 1, space == std::string::npos
                                                           ? std::string::npos
                                                           : space - (sizeof kPrefix - 1));
    if (iface != kInterface) {
      reply.text = "FAIL\n";
      return reply;
    }
    cmd = space == std::string::npos ? std::string() : cmd.substr(space + 1);
  }
  if (cmd == "PING") {
    reply.text = "PONG\n";
  } else if (cmd == "ATTACH") {
    reply.text = "OK\n";
    reply.attach = true;
  } else if (cmd == "DETACH") {
    reply.text = "OK\n";
    reply.detach = true;
  } else if (cmd == "SCAN") {
    if (fault == ScanFault::kRefused) {
      reply.text = "FAIL-BUSY\n";
    } else {
      reply.text = "OK\n";
      // With kEmpty and kNoResults the scan still starts and its event follows; those faults show
      // only in the answer to SCAN_RESULTS.
      reply.scan_started = fault != ScanFault::kNoEvent;
    }
  } else if (cmd == "SCAN_RESULTS") {
    if (fault == ScanFault::kNoResults) {
      reply.text = "FAIL\n";
    } else {
      reply.text = scan_results_text(fault == ScanFault::kEmpty ? std::vector<AccessPoint>{} : aps);
    }
  } else {
    reply.text = "UNKNOWN COMMAND\n";
  }
  return reply;
}

std::vector<AccessPoint> access_points_of(
    const std::vector<std::pair<std::string, std::string>>& snapshot) {
  std::vector<std::pair<long, AccessPoint>> found;
  for (const auto& [key, value] : snapshot) {
    if (key.rfind(kApKey, 0) != 0) continue;
    std::string number = key.substr(sizeof kApKey - 1);
    // Six digits at most keep atol within the range of long; a key with another suffix is not an
    // access point and is passed over.
    if (number.empty() || number.size() > 6 ||
        number.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    AccessPoint ap;
    if (parse_access_point(value, &ap)) found.emplace_back(std::atol(number.c_str()), ap);
  }
  // Sorts by number, not by text: keys 1, 10, 2 come out as 1, 2, 10. Equal numbers, such as 1 and
  // 01, keep their snapshot order.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<AccessPoint> aps;
  for (auto& [n, ap] : found) aps.push_back(std::move(ap));
  return aps;
}

}  // namespace vphone
