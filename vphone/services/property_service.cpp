// The property service: one thread polls the listener and every open
// request connection, each with its own deadline, so a client that sends
// nothing (or half a line) costs one slot until it times out and never
// holds up the others. A request is one line; its reply is one short line,
// or the whole list of properties, sent as the client takes it, then the
// connection is closed.
#include "property_service.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "unix_socket.h"
#include "wire.h"

namespace vphone {

namespace {

constexpr size_t kMaxClients = 32;

struct Client {
  int fd = -1;
  std::string request;
  std::chrono::steady_clock::time_point deadline;
  std::string reply;  // what is left to send
  bool answered = false;
};

// Sends what the socket takes now; true when the client is finished with
// (all sent, or it has gone).
bool send_reply(Client& c) {
  while (!c.reply.empty()) {
    ssize_t n = send(c.fd, c.reply.data(), c.reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
    c.reply.erase(0, static_cast<size_t>(n));
  }
  return true;
}

// Reads what is left of a refused request before closing: closing a Unix
// socket with unread data resets the connection, and the client would lose
// the reply it was sent.
void close_client(int fd) {
  char buffer[256];
  for (int i = 0; i < 64; ++i) {
    if (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0) break;
  }
  close(fd);
}

}  // namespace

struct PropertyService::Impl {
  explicit Impl(std::map<std::string, std::string> initial) : values(std::move(initial)) {}

  mutable std::mutex mutex;  // guards values, handler, stopping
  std::map<std::string, std::string> values;
  PowerHandler power;
  bool stopping = false;

  bool running = false;
  int listen_fd = -1;
  PhoneRoot root;
  std::string path;
  Waker waker;
  std::thread loop;
  std::vector<Client> clients;

  void serve();
  void accept_clients();
  // Reads what `c` has sent and answers a whole line; true when the
  // connection is finished with.
  bool read_client(Client& c);
  // The reply to `line` into c.reply (nothing for a refused get); the power
  // handler to run once it has been sent.
  PowerHandler handle(Client& c, const std::string& line, std::string* power_value);
};

bool PropertyService::valid_key(const std::string& key) {
  if (key.empty() || key.size() > kMaxKey) return false;
  if (key.front() == '.' || key.back() == '.') return false;
  char previous = '\0';
  for (char c : key) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-' || c == '@' || c == ':';
    if (!ok || (c == '.' && previous == '.')) return false;
    previous = c;
  }
  return true;
}

bool PropertyService::valid_value(const std::string& value) {
  return value.size() <= kMaxValue && value.find_first_of(std::string("\n\r\0", 3)) == std::string::npos;
}

void PropertyService::Impl::serve() {
  std::vector<pollfd> fds;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (stopping) break;
    }
    auto now = std::chrono::steady_clock::now();
    int timeout = -1;
    for (const Client& c : clients) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - now).count();
      int ms = left < 0 ? 0 : static_cast<int>(left) + 1;
      if (timeout < 0 || ms < timeout) timeout = ms;
    }
    fds.clear();
    fds.push_back({waker.fd(), POLLIN, 0});
    fds.push_back({listen_fd, POLLIN, 0});
    for (const Client& c : clients) fds.push_back({c.fd, static_cast<short>(c.answered ? POLLOUT : POLLIN), 0});
    int n = poll(fds.data(), fds.size(), timeout);
    if (n < 0 && errno != EINTR) break;

    now = std::chrono::steady_clock::now();
    std::vector<Client> open;
    for (size_t i = 0; i < clients.size(); ++i) {
      Client& c = clients[i];
      bool finished = false;
      if (n > 0 && fds[i + 2].revents != 0) finished = c.answered ? send_reply(c) : read_client(c);
      if (!finished && now >= c.deadline) finished = true;  // timed out: no (whole) reply
      if (finished) {
        close_client(c.fd);
      } else {
        open.push_back(std::move(c));
      }
    }
    clients = std::move(open);
    if (n > 0 && (fds[1].revents & POLLIN)) accept_clients();
  }
  for (Client& c : clients) close_client(c.fd);
  clients.clear();
}

void PropertyService::Impl::accept_clients() {
  for (;;) {
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    if (clients.size() >= kMaxClients) {
      // Full of clients that have not finished their line: the one waiting
      // longest makes room, so that silent clients cannot lock others out.
      auto oldest = std::min_element(clients.begin(), clients.end(),
                                     [](const Client& a, const Client& b) {
                                       return a.deadline < b.deadline;
                                     });
      close_client(oldest->fd);
      clients.erase(oldest);
    }
    Client c;
    c.fd = fd;
    c.deadline = std::chrono::steady_clock::now() + kRequestTimeout;
    clients.push_back(std::move(c));
  }
}

bool PropertyService::Impl::read_client(Client& c) {
  char buffer[256];
  for (;;) {
    ssize_t n = recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
    if (n == 0) return true;  // closed before its line was complete
    c.request.append(buffer, static_cast<size_t>(n));
    size_t end = c.request.find('\n');
    if (end != std::string::npos && end < kMaxRequest) {
      std::string power_value;
      PowerHandler power = handle(c, c.request.substr(0, end), &power_value);
      c.answered = true;
      bool finished = send_reply(c);
      if (power) power(power_value);
      return finished;
    }
    if (c.request.size() >= kMaxRequest) {
      // A get must never be answered with an error text: the client would
      // take it for the value.
      if (c.request.compare(0, 4, "get ") != 0) {
        c.reply = "error request too long\n";
        send_reply(c);
      }
      return true;
    }
  }
}

PropertyService::PowerHandler PropertyService::Impl::handle(Client& c, const std::string& line,
                                                          std::string* power_value) {
  if (line.compare(0, 4, "get ") == 0) {
    std::string key = line.substr(4);
    if (!valid_key(key)) return nullptr;  // no reply: the caller uses its default
    std::lock_guard<std::mutex> lock(mutex);
    auto it = values.find(key);
    c.reply = (it != values.end() ? it->second : std::string()) + "\n";
    return nullptr;
  }
  if (line == "list") {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& [key, value] : values) c.reply += key + " " + value + "\n";
    c.reply += "\n";
    return nullptr;
  }
  if (line.compare(0, 4, "set ") != 0) {
    c.reply = "error unknown request\n";
    return nullptr;
  }
  size_t space = line.find(' ', 4);
  if (space == std::string::npos) {
    c.reply = "error missing value\n";
    return nullptr;
  }
  std::string key = line.substr(4, space - 4);
  std::string value = line.substr(space + 1);
  if (!valid_key(key)) {
    c.reply = "error bad key\n";
    return nullptr;
  }
  if (!valid_value(value)) {
    c.reply = "error bad value\n";
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(mutex);
  values[key] = value;
  c.reply = "ok\n";
  if (key != vphone_wire::kPowerCtlProperty) return nullptr;
  *power_value = value;
  return power;
}

PropertyService::PropertyService(std::map<std::string, std::string> initial)
    : impl_(std::make_unique<Impl>(std::move(initial))) {}

PropertyService::~PropertyService() { stop(); }

bool PropertyService::start(const PhoneRoot& root, const std::string& socket_dir,
                            std::string* error) {
  Impl& d = *impl_;
  if (d.running) {
    if (error) *error = "property service already running";
    return false;
  }
  if (!d.waker.ok()) {
    if (error) *error = std::string("eventfd: ") + std::strerror(errno);
    return false;
  }
  d.root = root;
  d.path = socket_dir + "/property_service";
  d.listen_fd = root.bind_socket(d.path, SOCK_STREAM, 0666, error);
  if (d.listen_fd < 0) return false;
  {
    std::lock_guard<std::mutex> lock(d.mutex);
    d.stopping = false;
  }
  d.waker.clear();
  d.running = true;
  d.loop = std::thread([&d] { d.serve(); });
  return true;
}

void PropertyService::stop() {
  Impl& d = *impl_;
  if (!d.running) return;
  {
    std::lock_guard<std::mutex> lock(d.mutex);
    d.stopping = true;
  }
  d.waker.wake();
  if (d.loop.joinable()) d.loop.join();
  close(d.listen_fd);
  d.listen_fd = -1;
  d.root.remove(d.path, nullptr);
  d.running = false;
}

void PropertyService::on_power(PowerHandler handler) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->power = std::move(handler);
}

std::string PropertyService::get(const std::string& key) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto it = impl_->values.find(key);
  return it == impl_->values.end() ? std::string() : it->second;
}

bool PropertyService::set(const std::string& key, const std::string& value) {
  if (!valid_key(key) || !valid_value(value)) return false;
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->values[key] = value;
  return true;
}

}  // namespace vphone
