// The GPS engine behind the GPS module (see gps.h).
#include "gps_device.h"

#include <climits>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "state_tree.h"
#include "unix_socket.h"
#include "wire.h"

namespace vphone {

namespace {

// Answers a GPS module's requests over a local stream socket, one line and one reply per
// connection. Attaching seeds the state keys, puts the module file in place or removes it, binds
// the socket and starts a single thread that accepts clients in turn. Each complete line goes to
// answer(), which combines the fault setting, the engine state and the satellite values from the
// state tree. The mutex covers just the stop flag and the report counter.
constexpr const char kModulePhonePath[] = "/system/lib/hw/gps.default.so";

struct Default {
  const char* key;
  const char* value;
  KeyType type;
};

const Default kDefaults[] = {
    {"gps.satellites", "", KeyType::text()},
    {"gps.sv_count", "", KeyType::text()},
    {"gps.module", "present", KeyType::choice({"present", "missing"})},
    {"gps.fault", "", KeyType::choice({"", "init", "start", "silent"})},
    {"gps.engine", "off", KeyType::text().output()},
    {"gps.reports", "0", KeyType::integer(0, LLONG_MAX).output()},
    {"gps.request", "", KeyType::text().output()},
};

}  // namespace

// Builds the count followed by the values, in their original spelling. "38.5, 36,x" with an empty
// sv_count gives "2 38.5 36"; with sv_count "5" it gives "5 38.5 36". Blank and non-numeric items
// are dropped, and an sv_count that is not a whole number is ignored.
std::string gps_report_line(const std::string& satellites, const std::string& sv_count) {
  std::vector<std::string> values;
  std::stringstream in(satellites);
  std::string item;
  while (std::getline(in, item, ',')) {
    size_t a = item.find_first_not_of(' ');
    size_t b = item.find_last_not_of(' ');
    if (a == std::string::npos) continue;
    item = item.substr(a, b - a + 1);
    char* end = nullptr;
    std::strtod(item.c_str(), &end);
    // The number must use up the whole item, so "36dB" is dropped.
    if (end && *end == '\0') values.push_back(item);
  }
  long count = static_cast<long>(values.size());
  if (!sv_count.empty()) {
    char* end = nullptr;
    long stated = std::strtol(sv_count.c_str(), &end, 10);
    if (end && *end == '\0') count = stated;
  }
  std::string line = std::to_string(count);
  for (const std::string& v : values) line += " " + v;
  return line;
}

Gps::Gps() : waker_(std::make_unique<Waker>()) {}

Gps::~Gps() { detach(); }

bool Gps::attach(PhoneContext& phone, std::string* error) {
  state_ = &phone.state;
  for (const Default& d : kDefaults) state_->declare_default(d.key, d.value, d.type);
  state_->set("gps.engine", "off", nullptr);
  std::string module = state_->get("gps.module");
  std::string fault = state_->get("gps.fault");
  if (module != "present" && module != "missing") {
    *error = "gps: gps.module holds \"" + module + "\"; known: present, missing";
    return false;
  }
  if (fault != "" && fault != "init" && fault != "start" && fault != "silent") {
    *error = "gps: gps.fault holds \"" + fault + "\"; known: \"\", init, start, silent";
    return false;
  }
  root_ = phone.root;
  module_path_ = kModulePhonePath;
  // Taken before the presence check may remove the file, since a later boot restores the module
  // from this copy.
  root_.read_file(module_path_, &module_copy_, nullptr);
  apply_module_presence();
  listen_fd_ = phone.root.bind_socket(vphone_wire::kGpsSocket, SOCK_STREAM, 0666, error);
  if (listen_fd_ < 0 || !waker_->ok()) return false;
  thread_ = std::thread([this] { serve(); });
  return true;
}

// Writes the copy back only when the file is absent and a copy was read; an existing file is left
// alone.
void Gps::apply_module_presence() {
  if (state_->get("gps.module") == "missing") {
    root_.remove(module_path_, nullptr);
    return;
  }
  if (root_.stat(module_path_) || module_copy_.empty()) return;
  root_.write_file(module_path_, module_copy_, 0755, nullptr);
}

// A reboot stops the engine and applies gps.module again, but reports_ keeps counting.
void Gps::on_boot() {
  state_->set("gps.engine", "off", nullptr);
  apply_module_presence();
}

// The flag is set before the wake, so the thread sees it on its next pass. The socket is closed
// after the join because the thread polls it until then. A second call, such as the destructor's,
// finds nothing left to do.
void Gps::detach() {
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    waker_->wake();
    thread_.join();
  }
  if (listen_fd_ >= 0) close(listen_fd_);
  listen_fd_ = -1;
}

// Polls for "sv" are kept out of gps.request so that they do not bury the control requests. An
// "init" leaves the engine state alone; only "start" turns it on.
std::string Gps::answer(const std::string& request) {
  std::string fault = state_->get("gps.fault");
  if (request != "sv") state_->set("gps.request", request, nullptr);
  if (request == "init") return fault == "init" ? "error" : "ok";
  if (request == "start") {
    if (fault == "start") return "error";
    state_->set("gps.engine", "on", nullptr);
    return "ok";
  }
  if (request == "stop") {
    state_->set("gps.engine", "off", nullptr);
    return "ok";
  }
  if (request == "sv") {
    // A "none" reply is not counted as a report.
    if (fault == "silent" || state_->get("gps.engine") != "on") return "none";
    long n;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      n = ++reports_;
    }
    state_->set("gps.reports", std::to_string(n), nullptr);
    return gps_report_line(state_->get("gps.satellites"), state_->get("gps.sv_count"));
  }
  return "error";
}

void Gps::serve() {
  for (;;) {
    pollfd fds[2] = {{waker_->fd(), POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
    }
    // An interrupted poll leaves both revents at zero, so the loop simply comes round again.
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[0].revents) waker_->clear();
    if (!(fds[1].revents & POLLIN)) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Limits each recv to a second; a client that sends nothing would otherwise hold up the only
    // thread, and detach with it.
    timeval tv{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string line;
    char c;
    bool complete = false;
    // The newline must be among the first 64 bytes, so a request has at most 63 characters.
    // Without it the connection is closed with no reply.
    while (line.size() < 64) {
      ssize_t n = recv(fd, &c, 1, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (c == '\n') {
        complete = true;
        break;
      }
      line += c;
    }
    if (complete) {
      std::string reply = answer(line) + "\n";
      // Without MSG_NOSIGNAL, a client that has already hung up would raise SIGPIPE, which by
      // default ends the process.
      send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
    close(fd);
  }
}

}  // namespace vphone
