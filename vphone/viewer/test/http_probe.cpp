// The viewer's outside driver: see http_probe.h.
#include "http_probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <thread>

// Drives a vphone process from outside: starts it, talks HTTP to its viewer over loopback, and
// stops it. start_phone() learns the port from the process's stderr and the token from the served
// page, then polls the server until the phone answers. request() builds on connect_to(),
// send_all() and read_until(), one connection per request. A RunningPhone carries pid, port and
// token between calls, and stop_phone() sets its pid to -1 once the process is reaped.
extern char** environ;

namespace vphone::probe {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero because poll takes a negative timeout as "wait forever".
int left_ms(Clock::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

std::string own_dir() {
  char buf[4096];
  // readlink writes no terminator, so one byte is kept free for it. A program at /a/b/probe gives
  // "/a/b".
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = '\0';
  std::string path = buf;
  return path.substr(0, path.rfind('/'));
}

int connect_to(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    // MSG_NOSIGNAL turns a connection closed by the peer into an error return instead of a SIGPIPE
    // that would end this process. A partial send moves `at` forward and the loop sends the rest.
    ssize_t n = send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// Appends to `got` until it contains `until`; text already in `got` counts. An empty `until` means
// reading to the end of the stream, which is then success, whereas for a non-empty one an early
// end is failure. The timeout covers the whole call, not each read, and what arrived before a
// failure stays in `got`.
bool read_until(int fd, const std::string& until, std::string* got, std::chrono::milliseconds timeout) {
  const Clock::time_point end = Clock::now() + timeout;
  while (until.empty() || got->find(until) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    int ready = poll(&p, 1, left_ms(end));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buf[16384];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return until.empty();
    got->append(buf, static_cast<size_t>(n));
  }
  return true;
}

Answer request(int port, const std::string& method, const std::string& target, const std::string& body,
               const std::string& token, std::chrono::milliseconds timeout) {
  Answer answer;
  int fd = connect_to(port);
  if (fd < 0) return answer;
  // "Connection: close" makes the server end the stream after its answer, which the read to the
  // end below depends on.
  std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                     "\r\nConnection: close\r\n";
  if (!token.empty()) text += "X-Viewer-Token: " + token + "\r\n";
  if (method == "POST") {
    text += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n";
  }
  text += "\r\n" + body;
  std::string got;
  if (send_all(fd, text) && read_until(fd, "", &got, timeout)) {
    size_t head_end = got.find("\r\n\r\n");
    if (got.rfind("HTTP/1.1 ", 0) == 0 && head_end != std::string::npos) {
      // "HTTP/1.1 " is 9 characters, so "HTTP/1.1 200 OK" is read from "200 OK" and gives 200. The
      // headers kept below include this status line.
      answer.status = std::atoi(got.c_str() + 9);
      answer.headers = got.substr(0, head_end);
      answer.body = got.substr(head_end + 4);
    }
  }
  close(fd);
  return answer;
}

bool start_phone(const std::string& vphone, const std::string& state_dir, RunningPhone* phone,
                 std::chrono::seconds wait, std::string* error) {
  int err_pipe[2];
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  // Port 0 leaves the choice of a free port to the system; the real one is read from the viewer's
  // message below.
  std::vector<std::string> args = {vphone, "run", "--port", "0", "--fresh", "--state", state_dir};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = posix_spawn(&phone->pid, vphone.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With our write end closed, a vphone that exits early shows as end of file instead of a wait
  // until the deadline.
  close(err_pipe[1]);
  if (rc != 0) {
    close(err_pipe[0]);
    *error = "could not start " + vphone + ": " + std::strerror(rc);
    return false;
  }
  // vphone's own messages: read until the viewer's address shows, then
  // passed on to our stderr by a thread, so that vphone never blocks on them.
  const Clock::time_point end = Clock::now() + wait;
  std::string said;
  std::smatch m;
  const std::regex url("viewer at http://127\\.0\\.0\\.1:(\\d+)/");
  // The search covers all text so far, so an address split over two reads is still found. The
  // slash after the digits is needed: without it, a read ending in ":80" of ":8080/" would give
  // port 80.
  while (!std::regex_search(said, m, url)) {
    pollfd p{err_pipe[0], POLLIN, 0};
    char buf[4096];
    // A timeout, a failed poll and end of file all come out as 0 or less and end the start.
    ssize_t n = poll(&p, 1, left_ms(end)) > 0 ? read(err_pipe[0], buf, sizeof buf) : 0;
    if (n <= 0) {
      close(err_pipe[0]);
      *error = "vphone did not start its viewer:\n" + said;
      stop_phone(phone);
      return false;
    }
    said.append(buf, static_cast<size_t>(n));
  }
  phone->port = std::atoi(m[1].str().c_str());
  int fd = err_pipe[0];
  // The thread takes over the descriptor, by value since err_pipe is gone once this function
  // returns, and closes it when vphone's stderr ends.
  std::thread([fd] {
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
      ssize_t w = write(2, buf, static_cast<size_t>(n));
      (void)w;
    }
    close(fd);
  }).detach();
  // The token is in the page; the phone runs once the program's log says so.
  Answer page = get(phone->port, "/", std::chrono::seconds(5));
  const std::string marker = "name=\"viewer-token\" content=\"";
  size_t at = page.body.find(marker);
  if (at == std::string::npos) {
    *error = "the viewer's page has no token";
    stop_phone(phone);
    return false;
  }
  // 64 is the length of the viewer's token in hex digits.
  phone->token = page.body.substr(at + marker.size(), 64);
  // The same deadline as for the address, so `wait` bounds both phases together, give or take the
  // last request.
  while (Clock::now() < end) {
    Answer info = get(phone->port, "/api/info", std::chrono::seconds(2));
    if (info.status == 200) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  *error = "the phone did not come up";
  stop_phone(phone);
  return false;
}

// Asks with SIGINT first and kills only if that fails. Does nothing for a pid of 0 or less, so
// calling it twice is harmless.
void stop_phone(RunningPhone* phone) {
  if (phone->pid <= 0) return;
  kill(phone->pid, SIGINT);
  int status;
  // 200 tries 50 ms apart give the process about 10 seconds to shut down.
  for (int i = 0; i < 200; ++i) {
    if (waitpid(phone->pid, &status, WNOHANG) == phone->pid) {
      phone->pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(phone->pid, SIGKILL);
  // Reaps the killed process, which would otherwise remain as a zombie.
  waitpid(phone->pid, &status, 0);
  phone->pid = -1;
}

long rss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    // A line "VmRSS:  5120 kB" gives 5120: atol skips the blanks after the 6-character label and
    // stops at the unit. A process that is gone has no such line and gives -1.
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

}  // namespace vphone::probe
