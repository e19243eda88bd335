// Who may use the viewer's server. The server listens on loopback only,
// but any web page open in the same browser can send requests to
// 127.0.0.1, and a host name of an attacker's that resolves to 127.0.0.1
// (DNS rebinding) even lets such a page read the answers. So:
//
// - every request must name the server by its loopback address or
//   "localhost" and the port it listens on (Host header), which defeats
//   rebinding: a rebound page sends its own host name;
// - every request that changes the phone must carry the per-run token,
//   which only the page served by us holds (it is written into the page,
//   and no other origin can read the page: the server sends no CORS
//   headers), and must come from our own origin when the browser names one.
#pragma once

#include <string>

namespace vphone {

// 32 random bytes as 64 hex digits, from the kernel's random source.
// Empty when no random bytes could be had (the server must not start).
std::string make_viewer_token();

// Equal in time independent of where the texts differ.
bool token_matches(const std::string& expected, const std::string& given);

// A Host header naming this server: "127.0.0.1:PORT", "localhost:PORT",
// "[::1]:PORT" (a port other than `port` is refused).
bool host_allowed(const std::string& host, int port);

// An Origin header of a changing request: absent (empty, as when a tool
// sends it) or "http://" followed by an allowed host. "null" is refused.
bool origin_allowed(const std::string& origin, int port);

// Why a changing request is refused, or "" when it may go ahead.
std::string check_change_request(const std::string& host, const std::string& origin,
                                 const std::string& token_header, const std::string& token,
                                 int port);

}  // namespace vphone
