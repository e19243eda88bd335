// The simulated supplicant's control protocol: what it answers to each
// command text, kept apart from the sockets so that it can be tested and
// fuzzed on its own (the socket side is in wifi.h).
//
// Faithful to the supplicant's control interface as the legacy WiFi
// library meets it: commands may carry the "IFNAME=wlan0 " prefix of the
// global interface; "SCAN" answers "OK\n" (or "FAIL-BUSY\n" when refused)
// and the results come later as a "CTRL-EVENT-SCAN-RESULTS" event;
// "SCAN_RESULTS" answers the header line
// "bssid / frequency / signal level / flags / ssid" and one tab-separated
// line per access point; "PING" answers "PONG\n", "ATTACH"/"DETACH" "OK\n",
// unknown commands "UNKNOWN COMMAND\n", another interface "FAIL\n".
// Simplified: no networks, no association, no BSS table ageing; the access
// points are exactly the state tree's `wifi.ap.N` values at the moment of
// the query.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vphone {

// How the supplicant misbehaves (state key wifi.scan.fault).
enum class ScanFault {
  kNone,       // scans work
  kRefused,    // "SCAN" answers "FAIL-BUSY"
  kEmpty,      // results hold the header line only
  kNoEvent,    // the scan is accepted but no results event ever comes
  kNoResults,  // "SCAN_RESULTS" answers "FAIL"
};
bool parse_scan_fault(const std::string& text, ScanFault* out);

// One access point as the state tree holds it: "BSSID,FREQ,SIGNAL,FLAGS,SSID"
// (the name is everything after the fourth comma, commas included). Returns
// false for an empty value (the access point is out of range) or one with
// fewer than five fields.
struct AccessPoint {
  std::string bssid, freq, signal, flags, ssid;
};
bool parse_access_point(const std::string& value, AccessPoint* out);

// The SCAN_RESULTS reply for these access points.
std::string scan_results_text(const std::vector<AccessPoint>& aps);

struct SupplicantReply {
  std::string text;           // the reply sent back on the connection
  bool scan_started = false;  // a results event is to follow
  bool attach = false;        // the connection becomes an event monitor
  bool detach = false;
};

// Answers one command. `aps` gives the access points in range now.
SupplicantReply supplicant_answer(const std::string& command, ScanFault fault,
                                  const std::vector<AccessPoint>& aps);

// The state tree's access points in key order (wifi.ap.1, wifi.ap.2, ...,
// numerically), those out of range left out.
std::vector<AccessPoint> access_points_of(
    const std::vector<std::pair<std::string, std::string>>& snapshot);

}  // namespace vphone
