// The Bluetooth controller behind the Bluetooth module (see bluetooth.h).
#include "bluetooth_device.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "state_tree.h"
#include "unix_socket.h"
#include "wire.h"

namespace vphone {

namespace {

// What request() returns; serve() sends the number back to the module as "status N".
constexpr int kStatusSuccess = 0;
constexpr int kStatusFail = 1;
constexpr int kStatusNotReady = 2;
constexpr int kStatusBusy = 4;
constexpr int kStatusDone = 5;
constexpr int kStatusUnsupported = 6;
constexpr int kCancelDelayMs = 100;
constexpr const char kModulePhonePath[] = "/system/lib/hw/bluetooth.default.so";
constexpr const char kDeviceKey[] = "bt.device.";
// Bounds input that has no newline yet; complete lines are taken out before the limit is applied.
constexpr size_t kMaxLine = 4096;

struct Default {
  const char* key;
  const char* value;
  KeyType type;
};

// The timings take up to an hour; outputs are the phone's to change.
constexpr long long kMaxDelayMs = 3600 * 1000;
// attach() declares these as defaults. The keys marked as outputs are the ones this device writes
// itself.
const Default kDefaults[] = {
    {"bt.module", "present", KeyType::choice({"present", "missing"})},
    {"bt.fault.enable", "", KeyType::choice({"", "refused", "silent"})},
    {"bt.enable_delay_ms", "500", KeyType::integer(0, kMaxDelayMs)},
    {"bt.found_delay_ms", "1500", KeyType::integer(0, kMaxDelayMs)},
    {"bt.discovery_ms", "12000", KeyType::integer(0, kMaxDelayMs)},
    {"bt.adapter", "0", KeyType::flag().output()},
    {"bt.discovering", "0", KeyType::flag().output()},
    {"bt.scan_mode", "0", KeyType::integer(INT_MIN, INT_MAX).output()},
    {"bt.request", "", KeyType::text().output()},
    {"bt.wake_alarms", "0", KeyType::integer(0, LLONG_MAX).output()},
};

std::string hex_of(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  // unsigned char keeps the shift from going negative for bytes from 0x80 up, which would index
  // outside kDigits.
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string from_hex(const std::string& hex) {
  std::string out;
  // Takes whole pairs of digits, so an odd last digit is dropped: "4f4" gives the single byte
  // 0x4f.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16));
  }
  return out;
}

// The devices in range, in key order (bt.device.1, 2, ..., numerically).
std::vector<BtReport> reports_of(const std::vector<std::pair<std::string, std::string>>& snapshot) {
  std::vector<std::pair<long, BtReport>> found;
  for (const auto& [key, value] : snapshot) {
    if (key.rfind(kDeviceKey, 0) != 0) continue;
    // sizeof counts the literal's closing zero, hence the - 1: "bt.device.12" leaves "12".
    std::string number = key.substr(sizeof kDeviceKey - 1);
    // Six digits keep atol() well within range. A key with more after the number, such as
    // "bt.device.1.x", is passed over.
    if (number.empty() || number.size() > 6 ||
        number.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    BtReport r;
    if (parse_bt_device(value, &r)) found.emplace_back(std::atol(number.c_str()), r);
  }
  // Sorted by number because text order would put 10 before 2. Keys of equal number, such as 1 and
  // 01, keep the snapshot's order.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<BtReport> out;
  for (auto& [n, r] : found) out.push_back(std::move(r));
  return out;
}

}  // namespace

bool parse_bt_device(const std::string& value, BtReport* out) {
  // An empty value means no device, so clearing a key takes that device out of range.
  if (value.empty()) return false;
  *out = BtReport{};
  // Either half may be missing: "0a:1b,Pen" has both, ",Pen" has no address and "0a:1b" no name. A
  // trailing comma, as in "0a:1b,", gives a name that is present but empty.
  size_t comma = value.find(',');
  std::string address = value.substr(0, comma);
  if (!address.empty()) {
    out->has_address = true;
    std::stringstream in(address);
    std::string byte;
    while (std::getline(in, byte, ':')) {
      out->address.push_back(static_cast<unsigned char>(std::strtol(byte.c_str(), nullptr, 16)));
    }
  }
  if (comma != std::string::npos) {
    out->has_name = true;
    // Split at the first comma alone, so a name may contain commas.
    out->name = value.substr(comma + 1);
  }
  return true;
}

// Hex keeps spaces and line ends in a name from breaking the line apart. Address 0a:1b with the
// name "Pen" becomes "found 0a1b 50656e", and "-" stands for a property the device does not
// report.
std::string bt_found_line(const BtReport& report) {
  std::string address(report.address.begin(), report.address.end());
  std::string a = report.has_address ? hex_of(address) : "-";
  std::string n = report.has_name ? hex_of(report.name) : "-";
  // An empty property is still a property: "" would not survive the split.
  if (a.empty()) a = "=";
  if (n.empty()) n = "=";
  return "found " + a + " " + n;
}

Bluetooth::Bluetooth() : waker_(std::make_unique<Waker>()) {}

Bluetooth::~Bluetooth() { detach(); }

// An empty, signed or non-numeric value gives the fallback. Seven digits at most keep atoi()
// within an int.
int Bluetooth::state_int(const std::string& key, int fallback) {
  std::string v = state_->get(key);
  if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos || v.size() > 7) {
    return fallback;
  }
  return std::atoi(v.c_str());
}

bool Bluetooth::attach(PhoneContext& phone, std::string* error) {
  state_ = &phone.state;
  for (const Default& d : kDefaults) state_->declare_default(d.key, d.value, d.type);
  for (const char* key : {"bt.adapter", "bt.discovering", "bt.wake_alarms"}) state_->set(key, "0", nullptr);
  std::string module = state_->get("bt.module");
  std::string fault = state_->get("bt.fault.enable");
  if (module != "present" && module != "missing") {
    *error = "bluetooth: bt.module holds \"" + module + "\"; known: present, missing";
    return false;
  }
  if (fault != "" && fault != "refused" && fault != "silent") {
    *error = "bluetooth: bt.fault.enable holds \"" + fault + "\"; known: \"\", refused, silent";
    return false;
  }
  root_ = phone.root;
  module_path_ = kModulePhonePath;
  // The copy must be taken before the next call, which may delete the file; it is what a later
  // boot puts back.
  root_.read_file(module_path_, &module_copy_, nullptr);
  apply_module_presence();
  listen_fd_ = phone.root.bind_socket(vphone_wire::kBluetoothSocket, SOCK_STREAM, 0666,
                                error);
  // A socket already bound is left in listen_fd_ for detach() to close.
  if (listen_fd_ < 0 || !waker_->ok()) return false;
  thread_ = std::thread([this] { serve(); });
  return true;
}

void Bluetooth::apply_module_presence() {
  if (state_->get("bt.module") == "missing") {
    root_.remove(module_path_, nullptr);
    return;
  }
  // Nothing to do when the file is there, and nothing to restore when no copy could be read at
  // attach.
  if (root_.stat(module_path_) || module_copy_.empty()) return;
  root_.write_file(module_path_, module_copy_, 0755, nullptr);
}

void Bluetooth::detach() {
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Set under the mutex and followed by a wake, so that serve() leaves its poll and sees it on
      // the next round.
      stopping_ = true;
    }
    waker_->wake();
    // Joined without the mutex, because serve() needs it to reach its check of stopping_; holding
    // it here would deadlock.
    thread_.join();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (client_fd_ >= 0) close(client_fd_);
  if (listen_fd_ >= 0) close(listen_fd_);
  client_fd_ = listen_fd_ = -1;
}

// Forgets the old stack's connection, its half-read line and the events still due, so that nothing
// from before the reboot reaches the new one.
void Bluetooth::on_boot() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (client_fd_ >= 0) close(client_fd_);
    client_fd_ = -1;
    input_.clear();
    events_.clear();
    adapter_on_ = discovering_ = false;
  }
  state_->set("bt.adapter", "0", nullptr);
  state_->set("bt.discovering", "0", nullptr);
  apply_module_presence();
  // serve() may be polling the closed client, with a timeout for an event now dropped; the wake
  // makes it build both afresh.
  waker_->wake();
}

// Called with mutex_ held.
void Bluetooth::schedule(int delay_ms, const std::string& line, bool discovery) {
  events_.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms), line,
                     discovery});
  // A stable sort keeps events due at the same moment in the order they were scheduled.
  std::stable_sort(events_.begin(), events_.end(),
                   [](const Event& a, const Event& b) { return a.due < b.due; });
}

// Called with mutex_ held.
void Bluetooth::drop_discovery_events() {
  // Events of the adapter itself stay, so a pending "adapter 1" survives a cancelled discovery.
  std::erase_if(events_, [](const Event& e) { return e.discovery; });
}

// Called with mutex_ held.
void Bluetooth::send_line(const std::string& line) {
  // Without a module connected the line is lost, but serve() still applies its effect on the
  // adapter.
  if (client_fd_ < 0) return;
  std::string text = line + "\n";
  // MSG_NOSIGNAL turns a vanished peer into an error return, where SIGPIPE would end the process.
  if (send(client_fd_, text.data(), text.size(), MSG_NOSIGNAL) < 0) {
    close(client_fd_);
    client_fd_ = -1;
  }
}

// Runs under mutex_, from serve(). It answers at once with a status and leaves later effects to
// schedule(); changes to the state tree are queued in pending_sets_ and written after the mutex is
// released.
int Bluetooth::request(const std::string& line) {
  pending_sets_.emplace_back("bt.request", line);
  int enable_delay = state_int("bt.enable_delay_ms", 500);
  if (line == "init") return kStatusSuccess;
  if (line == "cleanup") {
    // The stack's shutdown powers the controller down.
    events_.clear();
    adapter_on_ = discovering_ = false;
    pending_sets_.emplace_back("bt.adapter", "0");
    pending_sets_.emplace_back("bt.discovering", "0");
    return kStatusSuccess;
  }
  if (line == "enable") {
    std::string fault = state_->get("bt.fault.enable");
    if (fault == "refused") return kStatusFail;
    if (adapter_on_) return kStatusDone;
    // "silent" accepts the request, but the event that would turn the adapter on is not scheduled.
    if (fault != "silent") schedule(enable_delay, "adapter 1", false);
    return kStatusSuccess;
  }
  if (line == "disable") {
    if (!adapter_on_) return kStatusNotReady;
    drop_discovery_events();
    // Marked as no discovery event, so that a cancel arriving before it is sent does not drop it.
    // It is due at once and scheduled first, so the module hears of it before "adapter 0".
    if (discovering_) schedule(0, "discovery 0", false);
    schedule(enable_delay, "adapter 0", false);
    return kStatusSuccess;
  }
  if (line == "discovery start") {
    if (!adapter_on_) return kStatusNotReady;
    if (discovering_) return kStatusBusy;
    drop_discovery_events();
    // Set now and not when the event goes out, so that a second start right behind this one is
    // told the device is busy.
    discovering_ = true;
    int found_delay = state_int("bt.found_delay_ms", 1500);
    schedule(0, "discovery 1", true);
    int k = 1;
    for (const BtReport& r : reports_of(state_->snapshot())) {
      // With the default 1500 ms, the devices are reported 1500, 3000 and 4500 ms after the start,
      // and so on.
      schedule(found_delay * k, bt_found_line(r), true);
      if (found_delay > 0) ++k;
    }
    schedule(state_int("bt.discovery_ms", 12000), "discovery 0", true);
    return kStatusSuccess;
  }
  if (line == "discovery cancel") {
    if (!adapter_on_) return kStatusNotReady;
    // This also removes the regular end of the discovery; the event below takes its place, 100 ms
    // from now.
    drop_discovery_events();
    schedule(kCancelDelayMs, "discovery 0", true);
    return kStatusSuccess;
  }
  if (line.rfind("property ", 0) == 0) {
    std::istringstream in(line.substr(9));
    int type = 0;
    std::string hex;
    in >> type >> hex;
    std::string value = from_hex(hex);
    if (type == 7 && !value.empty()) {
      // A little-endian integer of the length the stack's user gave.
      unsigned mode = 0;
      // "property 7 02000000" holds the bytes 2, 0, 0, 0 and gives 2. Bytes after the fourth are
      // ignored.
      for (size_t i = 0; i < value.size() && i < 4; ++i) {
        mode |= static_cast<unsigned>(static_cast<unsigned char>(value[i])) << (8 * i);
      }
      pending_sets_.emplace_back("bt.scan_mode", std::to_string(mode));
    }
    return kStatusSuccess;
  }
  if (line == "alarm") {
    pending_sets_.emplace_back("bt.wake_alarms", std::to_string(state_int("bt.wake_alarms", 0) + 1));
    return kStatusSuccess;
  }
  return kStatusUnsupported;
}

void Bluetooth::serve() {
  for (;;) {
    std::vector<pollfd> fds;
    int timeout = -1;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      fds.push_back({waker_->fd(), POLLIN, 0});
      fds.push_back({listen_fd_, POLLIN, 0});
      // Without a client this is -1, which poll() skips, so the slots keep their numbers.
      fds.push_back({client_fd_, POLLIN, 0});
      if (!events_.empty()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        events_.front().due - std::chrono::steady_clock::now())
                        .count();
        // The cast cuts off part of a millisecond; the added one keeps poll() from returning just
        // before the event is due and spinning. With 1.6 ms left it waits 2.
        timeout = left < 0 ? 0 : static_cast<int>(left) + 1;
      }
    }
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;
    if (fds[0].revents) waker_->clear();
    std::vector<std::pair<std::string, std::string>> sets;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (fds[1].revents & POLLIN) {
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          // One stack at a time: a new module instance replaces the old.
          if (client_fd_ >= 0) close(client_fd_);
          client_fd_ = fd;
          input_.clear();
        }
      } else if (client_fd_ >= 0 && client_fd_ == fds[2].fd && fds[2].revents) {
        char buffer[1024];
        // MSG_DONTWAIT keeps a false alarm from blocking while the mutex is held.
        ssize_t n = recv(client_fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
          close(client_fd_);
          client_fd_ = -1;
          input_.clear();
        } else if (n > 0) {
          input_.append(buffer, static_cast<size_t>(n));
          size_t nl;
          // One read may bring several lines, or part of one. Each full line is answered in turn,
          // and the rest waits in input_.
          while ((nl = input_.find('\n')) != std::string::npos) {
            std::string line = input_.substr(0, nl);
            input_.erase(0, nl + 1);
            send_line("status " + std::to_string(request(line)));
          }
          if (input_.size() > kMaxLine) input_.clear();
        }
      }
      auto now = std::chrono::steady_clock::now();
      // Runs after the requests, so a module gets the status of its request before any event that
      // request caused, even one without delay.
      while (!events_.empty() && events_.front().due <= now) {
        Event e = events_.front();
        events_.erase(events_.begin());
        if (e.line == "adapter 1") adapter_on_ = true;
        if (e.line == "adapter 0") adapter_on_ = false;
        if (e.line == "discovery 0") {
          if (!discovering_) continue;  // a cancel after the end reports nothing more
          discovering_ = false;
        }
        // The numbers are the lengths of "adapter " and "discovery ", which leaves the 0 or 1. A
        // "found" line changes no key.
        if (e.line.rfind("adapter", 0) == 0) sets.emplace_back("bt.adapter", e.line.substr(8));
        if (e.line.rfind("discovery", 0) == 0) sets.emplace_back("bt.discovering", e.line.substr(10));
        send_line(e.line);
      }
      // Requests go in front of the events, so the tree shows bt.request before the change it led
      // to.
      sets.insert(sets.begin(), pending_sets_.begin(), pending_sets_.end());
      pending_sets_.clear();
    }
    // Written without the mutex, so that whatever a change sets off in the tree does not run while
    // this device is locked.
    for (const auto& [key, value] : sets) state_->set(key, value, nullptr);
  }
}

}  // namespace vphone
