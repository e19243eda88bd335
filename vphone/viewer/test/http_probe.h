// What the viewer's load test and soak use to drive a running `vphone
// run` from outside, as a browser and other local processes would: start
// and stop it, plain HTTP/1.1 requests on fresh connections, and its
// memory.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace vphone::probe {

struct RunningPhone {
  pid_t pid = -1;
  int port = 0;
  std::string token;  // the viewer's, read from its page
};

// Starts `vphone run --port 0 --fresh --state STATE_DIR` and waits (up to
// `wait`) until the phone's program runs and the viewer answers. The
// phone's log goes to /dev/null; vphone's own messages to stderr.
bool start_phone(const std::string& vphone, const std::string& state_dir, RunningPhone* phone,
                 std::chrono::seconds wait, std::string* error);
// SIGINT, then waits for it to end.
void stop_phone(RunningPhone* phone);

struct Answer {
  int status = 0;  // 0: no answer (refused, cut off, timed out)
  std::string headers;
  std::string body;
};

// One request on a new connection (Connection: close), within `timeout`.
Answer request(int port, const std::string& method, const std::string& target, const std::string& body,
               const std::string& token, std::chrono::milliseconds timeout);
inline Answer get(int port, const std::string& target, std::chrono::milliseconds timeout) {
  return request(port, "GET", target, "", "", timeout);
}

// A connected socket to 127.0.0.1:port, or -1.
int connect_to(int port);
bool send_all(int fd, const std::string& text);
// Reads until `until` arrives (kept in *got), within `timeout`.
bool read_until(int fd, const std::string& until, std::string* got, std::chrono::milliseconds timeout);

// The resident memory of `pid` in kB (VmRSS), or -1.
long rss_kb(pid_t pid);

// The directory of the running executable.
std::string own_dir();

}  // namespace vphone::probe
