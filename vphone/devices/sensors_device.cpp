// The sensor service behind the phone's sensors module (see sensors.h).
#include "sensors_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "../hal/sensors/sensors_wire.h"
#include "state_tree.h"

namespace vphone {

namespace {

// Bounds an unfinished line only: serve() drops a client once its buffer is longer than this and
// still holds no newline.
constexpr int kMaxRequestBytes = 256;
// No sensor runs faster than this, whatever its list entry says.
constexpr long long kMinPeriodNs = 1000000;

// The monotonic clock keeps sample times unaffected by changes to the wall clock.
long long monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Three floats from "x,y,z" (missing or bad parts are 0).
void parse_values(const std::string& text, float out[3]) {
  // Cleared first, so a single number fills only the first value: "1013.5" gives 1013.5, 0, 0.
  out[0] = out[1] = out[2] = 0;
  const char* p = text.c_str();
  for (int i = 0; i < 3 && *p; ++i) {
    char* end = nullptr;
    float v = std::strtof(p, &end);
    // strtof leaves end at p when it finds no number. Parsing stops there, so "1,x,3" gives 1, 0,
    // 0. A NaN or infinity is different: it becomes 0 and the parts after it are still read.
    if (end == p) break;
    out[i] = std::isfinite(v) ? v : 0;
    p = end;
    while (*p == ',' || *p == ' ') ++p;
  }
}

}  // namespace

// A type without a key can still be listed and switched on; send_due_samples() then leaves its
// values at 0.
std::string sensor_state_key(int type) {
  switch (type) {
    case 1: return "sensor.accel";
    case 2: return "sensor.mag";
    case 3: return "sensor.orientation";
    case 4: return "sensor.gyro";
    case 5: return "sensor.light";
    case 6: return "sensor.pressure";
    case 8: return "sensor.proximity";
    default: return "";
  }
}

Sensors::~Sensors() { detach(); }

bool Sensors::attach(PhoneContext& phone, std::string* error) {
  const SensorsProfile& p = phone.profile.section<SensorsProfile>();
  // Only the library files go in this mode. The service is still started below.
  if (p.module == "missing") {
    // The module is not part of this phone's system image.
    std::vector<std::string> names;
    if (!phone.root.list_dir("/system/lib/hw", &names, error)) return false;
    for (const std::string& name : names) {
      if (name.rfind("sensors.", 0) == 0) phone.root.remove("/system/lib/hw/" + name, nullptr);
    }
  }
  return start(p, phone.state, phone.root, vphone_sensors::kSocket, error);
}

// Everything serve() reads is set up before the thread starts, so no lock is taken here. The state
// tree is kept by pointer and must outlive the thread, which runs until detach().
bool Sensors::start(const SensorsProfile& profile, StateTree& state, const PhoneRoot& root,
                    const std::string& socket_path, std::string* error) {
  profile_ = profile;
  state_ = &state;
  const char* defaults[][2] = {{"sensor.accel", "0,0,9.8"},   {"sensor.mag", "20,-5,-40"},
                               {"sensor.gyro", "0,0,0"},      {"sensor.orientation", "0,0,0"},
                               {"sensor.pressure", "1013.2"}, {"sensor.light", "300"},
                               {"sensor.proximity", "5"}};
  for (const auto& d : defaults) {
    std::string value = d[1];
    // A comma in the default decides how many numbers the key takes: "0,0,9.8" makes it three,
    // "300" one.
    state_->declare_default(d[0], d[1], KeyType::numbers(value.find(',') == std::string::npos ? 1 : 3));
  }
  state_->declare("sensors.calls", "", KeyType::text().output());
  state_->declare("sensors.active", "", KeyType::text().output());
  // This map is also the list of valid handles: answer() refuses a handle that has no entry here.
  for (const SensorEntry& s : profile_.list) active_[s.handle] = Active{};
  listen_fd_ = root.bind_socket(socket_path, SOCK_STREAM, 0666, error);
  if (listen_fd_ < 0) return false;
  stopping_ = false;
  thread_ = std::thread([this] { serve(); });
  return true;
}

void Sensors::on_boot() {
  // The program starts again: the hub's sensors go idle with it.
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the switch is cleared; a period set earlier stays and applies at the next activation.
  for (auto& [handle, a] : active_) a.on = false;
  publish_active();
}

// The flag is set under the lock, but the join happens outside it, because serve() needs mutex_ to
// see the flag and return. The sockets are closed only after the join, since the thread polls them
// until then. A second call finds nothing left to stop, so the destructor may follow an explicit
// detach().
void Sensors::detach() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  waker_.wake();
  if (thread_.joinable()) thread_.join();
  for (Client& c : clients_) close(c.fd);
  clients_.clear();
  if (listen_fd_ >= 0) close(listen_fd_);
  listen_fd_ = -1;
}

void Sensors::record(const std::string& call) { state_->set("sensors.calls", call, nullptr); }

// Expects mutex_ to be held. The map is ordered, so handles come out ascending, as in "0,5". An
// unchanged list is not set again, which keeps repeats out of the key's history.
void Sensors::publish_active() {
  std::string text;
  for (const auto& [handle, a] : active_) {
    if (a.on) text += (text.empty() ? "" : ",") + std::to_string(handle);
  }
  if (state_->get("sensors.active") != text) state_->set("sensors.active", text, nullptr);
}

// Answers one control line with "0" or a negative errno as text. Runs with mutex_ held, by way of
// serve() and handle_input().
std::string Sensors::answer(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  long long handle = -1, value = 0;
  in >> verb >> handle >> value;
  // All three fields must be present. A line refused here is not recorded.
  if (!in || !active_.count(static_cast<int>(handle))) return std::to_string(-EINVAL);
  const int h = static_cast<int>(handle);
  const SensorEntry* entry = nullptr;
  for (const SensorEntry& s : profile_.list) {
    if (s.handle == h) entry = &s;
  }
  Active& a = active_[h];
  if (verb == "activate") {
    record(std::string(value ? "on:" : "off:") + std::to_string(h));
    bool on = value != 0;
    // Only a change from off to on starts the period. Activating a running sensor again must not
    // push its next sample back.
    if (on && !a.on) a.next_ns = monotonic_ns() + a.period_ns;
    a.on = on;
    publish_active();
    return "0";
  }
  if (verb == "delay") {
    record("delay:" + std::to_string(h) + ":" + std::to_string(value));
    // Recorded before this check, so a negative delay shows in the history although it is refused.
    if (value < 0) return std::to_string(-EINVAL);
    long long shortest = entry ? static_cast<long long>(entry->min_delay_us) * 1000 : 0;
    // With min_delay_us 10000, a request for 2000000 ns is raised to 10000000 ns. If the entry
    // gives 0, the 1 ms floor applies.
    a.period_ns = std::max({value, shortest, kMinPeriodNs});
    // A shorter period takes effect at once: switched on with 200 ms and then set to 50 ms, the
    // sensor is due in 50 ms. A longer one leaves the sample already scheduled where it is.
    a.next_ns = std::min(a.next_ns, monotonic_ns() + a.period_ns);
    return "0";
  }
  return std::to_string(-EINVAL);
}

// The first line a client sends picks its role, and later lines are read according to it. One read
// may bring several lines or part of one; an unfinished tail stays in c.input for the next read.
void Sensors::handle_input(Client& c) {
  for (;;) {
    size_t nl = c.input.find('\n');
    if (nl == std::string::npos) break;
    std::string line = c.input.substr(0, nl);
    c.input.erase(0, nl + 1);
    if (c.role.empty()) {
      if (line == "list") {
        std::string reply = "mode " + profile_.module + "\n";
        for (const SensorEntry& s : profile_.list) {
          reply += "sensor " + std::to_string(s.handle) + " " + std::to_string(s.type) + " " +
                   std::to_string(s.min_delay_us) + " " + s.name + "\n";
        }
        reply += "end\n";
        (void)send(c.fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        // Later lines from this client are discarded; the connection stays open until the client
        // closes it.
        c.role = "done";
      } else if (line == "ctl" || line == "data") {
        c.role = line;
      } else {
        c.role = "done";
      }
      continue;
    }
    if (c.role == "ctl") {
      std::string reply = answer(line) + "\n";
      (void)send(c.fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
  }
}

// Expects mutex_ to be held. The schedule moves on even when no data client is connected.
void Sensors::send_due_samples(long long now_ns) {
  for (const SensorEntry& s : profile_.list) {
    Active& a = active_[s.handle];
    // With a 50 ms period and a sample due at 100, running at 102 schedules 150, which keeps the
    // rhythm. Running at 400 schedules 425, so one sample goes out instead of seven.
    if (!a.on || a.next_ns > now_ns) continue;
    // Periods missed while nothing was due are not made up for.
    a.next_ns = std::max(a.next_ns + a.period_ns, now_ns + a.period_ns / 2);
    vphone_sensors::Sample sample{};
    sample.handle = s.handle;
    sample.type = s.type;
    sample.timestamp_ns = now_ns;
    std::string key = sensor_state_key(s.type);
    if (!key.empty()) parse_values(state_->get(key), sample.values);
    for (Client& c : clients_) {
      if (c.role != "data") continue;
      // A full socket drops the sample, as a hub's FIFO does.
      (void)send(c.fd, &sample, sizeof sample, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
  }
}

// Each round sends what is due and works out the timeout under the lock, polls without it so that
// on_boot() and detach() can get in, then takes it again to serve the sockets.
void Sensors::serve() {
  for (;;) {
    std::vector<pollfd> fds;
    // Until the next sample is due; without end while no sensor is on.
    long long timeout_ms = -1;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      long long now = monotonic_ns();
      send_due_samples(now);
      for (const auto& [h, a] : active_) {
        if (!a.on) continue;
        // Rounded down, so the poll never oversleeps: 1.4 ms left waits 1 ms, and the remainder
        // gives timeouts of 0 until the sample is due.
        const long long due = std::max(0LL, (a.next_ns - now) / 1000000);
        timeout_ms = timeout_ms < 0 ? due : std::min(timeout_ms, due);
      }
      // Slots 0 and 1 are fixed; clients start at 2. The waker is never drained, because it is
      // woken only after stopping_ is set.
      fds.push_back({waker_.fd(), POLLIN, 0});
      fds.push_back({listen_fd_, POLLIN, 0});
      for (const Client& c : clients_) fds.push_back({c.fd, POLLIN, 0});
    }
    int n = ::poll(fds.data(), fds.size(), static_cast<int>(timeout_ms));
    if (n <= 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    if (fds[1].revents & POLLIN) {
      int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) clients_.push_back(Client{fd, "", ""});
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      for (Client& c : clients_) {
        if (c.fd != fds[i].fd) continue;
        char buf[512];
        ssize_t got = read(c.fd, buf, sizeof buf);
        // End of file or a real error drops the client; EAGAIN and EINTR leave it for the next
        // round.
        if (got <= 0 && !(got < 0 && (errno == EAGAIN || errno == EINTR))) {
          close(c.fd);
          c.fd = -1;
        } else if (got > 0) {
          c.input.append(buf, static_cast<size_t>(got));
          if (c.input.size() > kMaxRequestBytes && c.input.find('\n') == std::string::npos) {
            close(c.fd);
            c.fd = -1;
          } else {
            handle_input(c);
          }
        }
      }
    }
    // Dropped clients are only marked with fd -1 above, because erasing them there would upset the
    // loop over clients_.
    std::erase_if(clients_, [](const Client& c) { return c.fd < 0; });
  }
}

}  // namespace vphone
