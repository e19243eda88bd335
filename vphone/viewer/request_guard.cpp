// The viewer's request checks: see request_guard.h.
#include "request_guard.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace vphone {

// Makes the per-run token and decides whether a request may go ahead. check_change_request() asks
// for host, origin and token in that order, and the first check that fails supplies the message.
// The origin check strips the scheme and reuses the host check, so both accept the same names.
std::string make_viewer_token() {
  uint8_t bytes[32];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return "";
    }
    // getrandom may return fewer bytes than asked, so the loop continues where it stopped.
    got += static_cast<size_t>(n);
  }
  std::string token;
  char hex[3];
  for (uint8_t b : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    token += hex;
  }
  return token;
}

bool token_matches(const std::string& expected, const std::string& given) {
  if (expected.empty() || expected.size() != given.size()) return false;
  // Differences are gathered over the full length instead of returning at the first: '0' ^ '1'
  // sets bit 0, and later equal bytes cannot clear it.
  unsigned char diff = 0;
  for (size_t i = 0; i < expected.size(); ++i)
    diff |= static_cast<unsigned char>(expected[i] ^ given[i]);
  return diff == 0;
}

bool host_allowed(const std::string& host, int port) {
  const std::string suffix = ":" + std::to_string(port);
  for (const char* name : {"127.0.0.1", "localhost", "[::1]"}) {
    if (host == std::string(name) + suffix) return true;
  }
  return false;
}

bool origin_allowed(const std::string& origin, int port) {
  if (origin.empty()) return true;
  const std::string scheme = "http://";
  if (origin.compare(0, scheme.size(), scheme) != 0) return false;
  return host_allowed(origin.substr(scheme.size()), port);
}

std::string check_change_request(const std::string& host, const std::string& origin,
                                 const std::string& token_header, const std::string& token,
                                 int port) {
  if (!host_allowed(host, port)) return "this server answers only to 127.0.0.1 and localhost";
  if (!origin_allowed(origin, port)) return "requests from another origin are refused";
  if (!token_matches(token, token_header)) return "missing or wrong viewer token";
  return "";
}

}  // namespace vphone
