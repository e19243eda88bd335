// The WiFi chip and its supplicant (see wifi.h).
#include "wifi_device.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "state_tree.h"
#include "supplicant.h"
#include "unix_socket.h"
#include "wire.h"

namespace vphone {

namespace {

constexpr const char kInterface[] = "wlan0";
constexpr const char kScanStarted[] = "IFNAME=wlan0 <3>CTRL-EVENT-SCAN-STARTED ";
constexpr const char kScanResults[] = "IFNAME=wlan0 <3>CTRL-EVENT-SCAN-RESULTS ";
constexpr const char kTerminating[] = "IFNAME=wlan0 <2>CTRL-EVENT-TERMINATING ";
// A control message is at most this long; longer ones are cut, as a
// datagram into a buffer of this size would be.
constexpr size_t kMaxCommand = 4096;
constexpr int kDefaultScanDelayMs = 800;

struct Default {
  const char* key;
  const char* value;
  KeyType type;
};

const Default kDefaults[] = {
    {"wifi.driver.fault", "", KeyType::choice({"", "fail", "missing", "silent"})},
    {"wifi.supplicant.fault", "", KeyType::choice({"", "fail", "missing", "silent"})},
    {"wifi.scan.fault", "", KeyType::choice({"", "refused", "empty", "no-event", "no-results"})},
    {"wifi.scan.delay_ms", "800", KeyType::integer(0, 600000)},
    {"wifi.driver", "0", KeyType::flag().output()},
    {"wifi.supplicant", "stopped", KeyType::text().output()},
    {"wifi.iface.up", "0", KeyType::flag().output()},
    {"wifi.command", "", KeyType::text().output()},
};

}  // namespace

Wifi::Wifi() : waker_(std::make_unique<Waker>()) {}

// May follow an explicit detach: by then the thread is joined and the descriptors are -1, so
// nothing is closed twice.
Wifi::~Wifi() { detach(); }

void Wifi::set(const std::string& key, const std::string& value) {
  state_->set(key, value, nullptr);
}

bool Wifi::attach(PhoneContext& phone, std::string* error) {
  state_ = &phone.state;
  for (const Default& d : kDefaults) state_->declare_default(d.key, d.value, d.type);
  // Outputs always start from a switched-off chip, whatever a profile says.
  set("wifi.driver", "0");
  set("wifi.supplicant", "stopped");
  set("wifi.iface.up", "0");
  // A fault value set before attach is checked here, so that a misspelt one stops the start with a
  // message.
  for (const char* key : {"wifi.driver.fault", "wifi.supplicant.fault"}) {
    std::string v = state_->get(key);
    if (v != "" && v != "fail" && v != "missing" && v != "silent") {
      *error = std::string("wifi: ") + key + " holds \"" + v + "\"";
      return false;
    }
  }
  ScanFault fault;
  if (!parse_scan_fault(state_->get("wifi.scan.fault"), &fault)) {
    *error = "wifi: wifi.scan.fault holds \"" + state_->get("wifi.scan.fault") +
             "\"; known: \"\", refused, empty, no-event, no-results";
    return false;
  }
  root_ = phone.root;
  control_fd_ = root_.bind_socket(vphone_wire::kWlanSocket, SOCK_STREAM, 0666, error);
  if (control_fd_ < 0 || !waker_->ok()) return false;
  // The thread polls control_fd_ and the waker, so both must be ready before it starts.
  thread_ = std::thread([this] { serve(); });
  return true;
}

// The order matters: set the flag, wake the thread out of its poll, join it, and only then close
// the descriptors it was polling. The join is outside the lock because serve needs mutex_ to see
// stopping_.
void Wifi::detach() {
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    waker_->wake();
    thread_.join();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (Connection& c : connections_) close(c.fd);
  connections_.clear();
  if (supplicant_fd_ >= 0) close(supplicant_fd_);
  supplicant_fd_ = -1;
  if (control_fd_ >= 0) close(control_fd_);
  control_fd_ = -1;
}

void Wifi::on_boot() {
  // A reboot powers the chip off: driver unloaded, daemon gone.
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_supplicant();
    driver_loaded_ = false;
  }
  set("wifi.driver", "0");
  set("wifi.iface.up", "0");
  // Makes serve build its poll list again without the sockets just closed.
  waker_->wake();
}

// Called with mutex_ held.
bool Wifi::start_supplicant(std::string* reply) {
  // A second start answers ok before the faults are looked at and leaves the running supplicant
  // and its clients alone.
  if (supplicant_running_) {
    *reply = "ok";
    return true;
  }
  std::string fault = state_->get("wifi.supplicant.fault");
  if (!driver_loaded_) {
    *reply = "error ENODEV";
    return false;
  }
  if (fault == "fail") {
    *reply = "error EIO";
    return false;
  }
  supplicant_running_ = true;
  // A silent supplicant counts as running but has no socket, so clients find nothing to connect
  // to.
  if (fault != "silent") {
    std::string error;
    supplicant_fd_ = root_.bind_socket(vphone_wire::kSupplicantSocket, SOCK_SEQPACKET, 0660, &error);
    if (supplicant_fd_ >= 0 && listen(supplicant_fd_, 8) != 0) {
      close(supplicant_fd_);
      supplicant_fd_ = -1;
    }
  }
  *reply = "ok";
  return true;
}

// Called with mutex_ held.
void Wifi::stop_supplicant() {
  if (!supplicant_running_) return;
  // Sent before the connections are closed, or no monitor could receive it.
  send_event(kTerminating);
  for (Connection& c : connections_) close(c.fd);
  connections_.clear();
  if (supplicant_fd_ >= 0) {
    close(supplicant_fd_);
    root_.remove(vphone_wire::kSupplicantSocket, nullptr);
  }
  supplicant_fd_ = -1;
  supplicant_running_ = false;
  // Otherwise a scan begun before the stop could report its results to the clients of a later
  // start.
  scan_pending_ = false;
}

// Called with mutex_ held.
void Wifi::send_event(const std::string& text) {
  for (Connection& c : connections_) {
    // DONTWAIT drops the event for a client whose buffer is full, as waiting would hold mutex_ and
    // stall the chip; NOSIGNAL keeps a closed peer from raising SIGPIPE.
    if (c.monitor) send(c.fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
}

// Answers one request line. The chip changes under mutex_, while the state keys to be set are
// collected in strings, where an empty one means no change. A request that matches no branch keeps
// the EINVAL reply.
std::string Wifi::control(const std::string& request) {
  std::string reply = "error EINVAL";
  std::string iface_up;  // state changes are made after the lock is left
  std::string driver, supplicant;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (request == "driver load") {
      std::string fault = state_->get("wifi.driver.fault");
      if (fault == "fail") {
        reply = "error EIO";
      } else if (fault == "missing") {
        reply = "error ENOENT";
      } else {
        // Only a real load resets the interface; loading a loaded driver leaves it up if it was
        // up.
        if (!driver_loaded_) iface_up = "0";
        driver_loaded_ = true;
        driver = "1";
        reply = "ok";
      }
    } else if (request == "driver unload") {
      // The supplicant cannot run without the driver, so it goes first. Unloading an unloaded
      // driver also answers ok.
      stop_supplicant();
      driver_loaded_ = false;
      driver = "0";
      supplicant = "stopped";
      iface_up = "0";
      reply = "ok";
    } else if (request == "driver status") {
      reply = driver_loaded_ ? "loaded" : "unloaded";
    } else if (request == "supplicant start") {
      if (start_supplicant(&reply)) {
        supplicant = "running";
        if (state_->get("wifi.supplicant.fault") != "silent") iface_up = "1";
      }
    } else if (request == "supplicant stop") {
      stop_supplicant();
      supplicant = "stopped";
      reply = "ok";
    } else if (request == "supplicant status") {
      reply = supplicant_running_ ? "running" : "stopped";
    } else if (request == std::string("ifc up ") + kInterface ||
               request == std::string("ifc down ") + kInterface) {
      if (!driver_loaded_) {
        reply = "error ENODEV";
      } else {
        iface_up = request.rfind("ifc up", 0) == 0 ? "1" : "0";
        reply = "ok";
      }
    } else if (request.rfind("ifc ", 0) == 0) {
      reply = "error ENODEV";
    }
  }
  if (!driver.empty()) set("wifi.driver", driver);
  if (!supplicant.empty()) set("wifi.supplicant", supplicant);
  if (!iface_up.empty()) set("wifi.iface.up", iface_up);
  waker_->wake();  // the listening supplicant socket may have come or gone
  return reply;
}

// Serves one request and owns the descriptor, which it closes on each path. It runs on the serve
// thread, so other clients wait until it returns.
void Wifi::serve_control_client(int fd) {
  // The library sends its line at once; a client that does not is cut off
  // after a second so it cannot hold up the chip.
  timeval tv{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string line;
  char c;
  bool complete = false;
  // Takes up to 255 characters and their newline. A line that is longer, or ends without a
  // newline, is closed without a reply.
  while (line.size() < 256) {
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
    std::string reply = control(line) + "\n";
    send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
  }
  close(fd);
}

// Called by serve with mutex_ held; handles one message of one connection.
void Wifi::serve_supplicant_message(Connection& c) {
  char buffer[kMaxCommand];
  ssize_t n = recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
    close(c.fd);
    // Only marked, since the caller is still walking connections_; serve erases the marked ones
    // afterwards.
    c.fd = -1;
    return;
  }
  if (n < 0) return;
  std::string command(buffer, static_cast<size_t>(n));
  ScanFault fault = ScanFault::kNone;
  // An unknown text leaves the fault at kNone.
  parse_scan_fault(state_->get("wifi.scan.fault"), &fault);
  SupplicantReply reply = supplicant_answer(command, fault, access_points_of(state_->snapshot()));
  // The reply goes out before the scan event, so a monitor that asked for the scan reads "OK"
  // first.
  send(c.fd, reply.text.data(), reply.text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (reply.attach) c.monitor = true;
  if (reply.detach) c.monitor = false;
  if (reply.scan_started) {
    send_event(kScanStarted);
    int delay = std::atoi(state_->get("wifi.scan.delay_ms").c_str());
    // Only a negative value falls back to the default; 0 makes the results due at once.
    if (delay < 0) delay = kDefaultScanDelayMs;
    scan_pending_ = true;
    // A second SCAN while one is pending moves the due time, and a single results event then
    // answers both.
    scan_due_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay);
  }
  // Recorded last, after the lock is left, by the caller.
  while (!command.empty() && (command.back() == '\n' || command.back() == '\0')) command.pop_back();
  pending_commands_.push_back(command);
}

// The device's one thread. Each pass builds the poll list under mutex_, waits without it, then
// serves the control client, the supplicant's clients and a scan that has come due.
void Wifi::serve() {
  for (;;) {
    std::vector<pollfd> fds;
    int timeout = -1;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      fds.push_back({waker_->fd(), POLLIN, 0});
      fds.push_back({control_fd_, POLLIN, 0});
      // Slots 0 to 2 are fixed and the connections follow from 3. Without a supplicant socket this
      // descriptor is -1, which poll ignores.
      fds.push_back({supplicant_fd_, POLLIN, 0});
      for (const Connection& c : connections_) fds.push_back({c.fd, POLLIN, 0});
      if (scan_pending_) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        scan_due_ - std::chrono::steady_clock::now())
                        .count();
        // The cast drops the fraction, so one is added: 2.7 ms left becomes 2 and waits 3, where
        // waiting 2 would wake early and poll again.
        timeout = left < 0 ? 0 : static_cast<int>(left) + 1;
      }
    }
    int n = poll(fds.data(), fds.size(), timeout);
    if (n < 0 && errno != EINTR) return;
    if (fds[0].revents) waker_->clear();
    if (fds[1].revents & POLLIN) {
      int fd = accept4(fds[1].fd, nullptr, nullptr, SOCK_CLOEXEC);
      // Must run without mutex_, because control takes it.
      if (fd >= 0) serve_control_client(fd);
    }
    std::vector<std::string> commands;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The control request served just above may have closed this socket since the poll, so the
      // member is compared with the polled descriptor.
      if (supplicant_fd_ >= 0 && supplicant_fd_ == fds[2].fd && (fds[2].revents & POLLIN)) {
        int fd = accept4(supplicant_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) connections_.push_back({fd, false});
      }
      for (size_t i = 3; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        // Looked up by descriptor, not by position: the list may have been emptied since the poll.
        for (Connection& c : connections_) {
          if (c.fd == fds[i].fd) serve_supplicant_message(c);
        }
      }
      std::erase_if(connections_, [](const Connection& c) { return c.fd < 0; });
      // The clock decides, not poll's result, so a scan that falls due while other traffic keeps
      // poll busy is still reported.
      if (scan_pending_ && std::chrono::steady_clock::now() >= scan_due_) {
        scan_pending_ = false;
        send_event(kScanResults);
      }
      commands.swap(pending_commands_);
    }
    // Set after the lock is released, in the order the commands arrived.
    for (const std::string& command : commands) set("wifi.command", command);
  }
}

}  // namespace vphone
