// One thread polls the listener and the open request connections, each with
// its own deadline, so a module that connects and says nothing never holds
// up the others.
#include "hal_service.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "unix_socket.h"

namespace vphone {

namespace {

constexpr size_t kMaxClients = 16;

struct Client {
  int fd = -1;
  std::string request;
  std::chrono::steady_clock::time_point deadline;
};

}  // namespace

// The loop thread alone touches clients while it runs. The mutex guards only stopping; running has
// no lock, so start() and stop() must not overlap.
struct HalService::Impl {
  Handler handler;
  std::mutex mutex;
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
  bool read_client(Client& c);
};

std::vector<std::string> split_request(const std::string& line) {
  std::vector<std::string> words;
  size_t start = 0;
  // With <= an empty line still gives one empty word, and a trailing space gives a last empty one:
  // "a  b" becomes "a", "", "b".
  while (start <= line.size()) {
    size_t space = line.find(' ', start);
    if (space == std::string::npos) space = line.size();
    words.push_back(line.substr(start, space - start));
    start = space + 1;
  }
  return words;
}

bool parse_request_int(const std::string& text, int* out) {
  // The longest int, -2147483648, has 11 characters; this bound also keeps stoll below from
  // throwing on overflow.
  if (text.empty() || text.size() > 11) return false;
  size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size() || text.find_first_not_of("0123456789", i) != std::string::npos) {
    return false;
  }
  long long v = std::stoll(text);
  if (v < INT_MIN || v > INT_MAX) return false;
  *out = static_cast<int>(v);
  return true;
}

void HalService::Impl::serve() {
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
      // The cast drops fractions, so 0.4 ms left would become 0 and poll would spin until the
      // deadline; adding 1 wakes just after it.
      int ms = left < 0 ? 0 : static_cast<int>(left) + 1;
      if (timeout < 0 || ms < timeout) timeout = ms;
    }
    fds.clear();
    // The order is fixed: waker at 0, listener at 1, client i at i + 2, as the checks after poll
    // expect.
    fds.push_back({waker.fd(), POLLIN, 0});
    fds.push_back({listen_fd, POLLIN, 0});
    for (const Client& c : clients) fds.push_back({c.fd, POLLIN, 0});
    int n = poll(fds.data(), fds.size(), timeout);
    if (n < 0 && errno != EINTR) break;
    now = std::chrono::steady_clock::now();
    std::vector<Client> open;
    for (size_t i = 0; i < clients.size(); ++i) {
      Client& c = clients[i];
      bool finished = false;
      if (n > 0 && fds[i + 2].revents != 0) finished = read_client(c);
      // The deadline is set once at accept, so a peer that trickles bytes gains no time.
      if (!finished && now >= c.deadline) finished = true;
      if (finished) {
        close(c.fd);
      } else {
        open.push_back(std::move(c));
      }
    }
    clients = std::move(open);
    // Accepting comes after the client pass because it changes clients, whose indexes must still
    // match fds there.
    if (n > 0 && (fds[1].revents & POLLIN)) accept_clients();
  }
  for (Client& c : clients) close(c.fd);
  clients.clear();
}

void HalService::Impl::accept_clients() {
  for (;;) {
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    if (clients.size() >= kMaxClients) {
      // Each client gets the same timeout, so the smallest deadline marks the longest connected;
      // it is dropped unanswered to make room.
      auto oldest = std::min_element(clients.begin(), clients.end(),
                                     [](const Client& a, const Client& b) { return a.deadline < b.deadline; });
      close(oldest->fd);
      clients.erase(oldest);
    }
    clients.push_back({fd, {}, std::chrono::steady_clock::now() + kRequestTimeout});
  }
}

// True when the connection is finished with (answered, refused or gone).
bool HalService::Impl::read_client(Client& c) {
  char buffer[256];
  for (;;) {
    ssize_t n = recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN means no more bytes for now: the partial request stays in c.request and the client is
    // polled again.
    if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
    if (n == 0) return true;
    c.request.append(buffer, static_cast<size_t>(n));
    size_t end = c.request.find('\n');
    if (end != std::string::npos && end < kMaxRequest) {
      std::string line = c.request.substr(0, end);
      if (line.find('\0') != std::string::npos) return true;
      // The handler runs on the loop thread: while it works no other client is served, and it must
      // not call stop(), which would join its own thread.
      std::string reply = handler(line);
      // The peer reads one line, so a reply is cut at its first newline.
      if (reply.find('\n') != std::string::npos) reply.resize(reply.find('\n'));
      reply += '\n';
      ssize_t sent = send(c.fd, reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      (void)sent;
      return true;
    }
    if (c.request.size() >= kMaxRequest) return true;
  }
}

HalService::HalService() : impl_(std::make_unique<Impl>()) {}

HalService::~HalService() { stop(); }

bool HalService::start(const PhoneRoot& root, const std::string& path, Handler handler,
                       std::string* error) {
  Impl& d = *impl_;
  if (d.running) {
    if (error) *error = path + ": already served";
    return false;
  }
  if (!d.waker.ok()) {
    if (error) *error = std::string("eventfd: ") + std::strerror(errno);
    return false;
  }
  d.root = root;
  d.path = path;
  d.handler = std::move(handler);
  d.listen_fd = root.bind_socket(path, SOCK_STREAM, 0666, error);
  if (d.listen_fd < 0) return false;
  {
    std::lock_guard<std::mutex> lock(d.mutex);
    d.stopping = false;
  }
  // The wake from an earlier stop() may still be pending and would end the first poll at once.
  d.waker.clear();
  d.running = true;
  d.loop = std::thread([&d] { d.serve(); });
  return true;
}

void HalService::stop() {
  Impl& d = *impl_;
  if (!d.running) return;
  {
    // The flag is set before the wake, so the loop finds it when poll returns.
    std::lock_guard<std::mutex> lock(d.mutex);
    d.stopping = true;
  }
  d.waker.wake();
  // The loop polls listen_fd until it ends, so the join must precede the close.
  if (d.loop.joinable()) d.loop.join();
  close(d.listen_fd);
  d.listen_fd = -1;
  d.root.remove(d.path, nullptr);
  d.running = false;
}

}  // namespace vphone
