// The viewer's HTTP server: see http_server.h.
#include "http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "json_text.h"

namespace vphone::http {

namespace {

using Clock = std::chrono::steady_clock;

// These share epoll's 64-bit data field with the connection ids, so next_id_ must never hand out
// either of them.
constexpr uint64_t kListenId = 0;
constexpr uint64_t kWakeId = 1;
constexpr size_t kReadChunk = 16 * 1024;
// A stream's bytes are taken from its source only while less than this
// waits to be written, so a page that reads slowly is held back by its
// source's own bound (which cuts it off) rather than by our buffer.
constexpr size_t kStreamBacklog = 256 * 1024;
// One header more than this makes parse_head() fail, which is answered with 400.
constexpr size_t kMaxHeaders = 100;
constexpr int kAcceptBurst = 16;

// An unlisted status gets an empty phrase; the status line is still well formed, since clients go
// by the number.
const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "";
  }
}

std::string lower(std::string s) {
  // The cast to unsigned char matters: std::tolower() is undefined for the negative values a plain
  // char may hold.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// The value 0 to 15, or -1 for any other character, which form_decode() uses to recognise a broken
// escape.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// application/x-www-form-urlencoded: '+' is a space, %XX a byte; a
// broken escape is kept as written.
std::string form_decode(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
      // For "%41" this is 4 * 16 + 1 = 65, an 'A'. The loop's own ++i passes the '%' and the line
      // below passes the two digits. In "100%" no digits follow, so the '%' is copied.
      out += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Adds the pairs to whatever `params` already holds. "a=1&&b=2=3&c" gives a: "1", b: "2=3" and c:
// ""; the empty piece between the two '&' is skipped.
void parse_form(const std::string& text, std::multimap<std::string, std::string>* params) {
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('&', at);
    if (end == std::string::npos) end = text.size();
    std::string pair = text.substr(at, end - at);
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      if (eq == std::string::npos) {
        params->emplace(form_decode(pair), "");
      } else {
        // Split first and decoded afterwards, so that an escaped "%26" or "%3D" ends up inside a
        // value instead of cutting it.
        params->emplace(form_decode(pair.substr(0, eq)), form_decode(pair.substr(eq + 1)));
      }
    }
    // After the last pair this is text.size() + 1, which ends the loop.
    at = end + 1;
  }
}

bool token_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// The request line and the headers, up to (not including) the blank line.
// False on anything malformed.
bool parse_head(const std::string& head, Request* req, int* minor_version) {
  size_t line_end = head.find("\r\n");
  std::string line = head.substr(0, line_end);
  size_t sp1 = line.find(' ');
  // All that follows the second space is taken as the version, so a request line with a third
  // space fails the comparison below.
  size_t sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos || sp1 == 0) return false;
  req->method = line.substr(0, sp1);
  if (!std::all_of(req->method.begin(), req->method.end(), token_char)) return false;
  std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string version = line.substr(sp2 + 1);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return false;
  *minor_version = version.back() - '0';
  if (target.empty() || target[0] != '/') return false;
  size_t q = target.find('?');
  // The path is kept as sent, without decoding escapes, and find_route() compares it exactly. With
  // no '?', q is npos and substr() takes the whole target.
  req->path = target.substr(0, q);
  req->query = q == std::string::npos ? "" : target.substr(q + 1);
  size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
  while (at < head.size()) {
    size_t end = head.find("\r\n", at);
    if (end == std::string::npos) end = head.size();
    std::string h = head.substr(at, end - at);
    at = end + 2;
    size_t colon = h.find(':');
    // A folded line (starting with white space) or a name with spaces is refused.
    if (colon == std::string::npos || colon == 0 || !std::all_of(h.begin(), h.begin() + colon, token_char))
      return false;
    if (req->headers.size() >= kMaxHeaders) return false;
    // Names are stored in lower case, which get_header_value() relies on to match them regardless
    // of how the client spelled them.
    req->headers.emplace_back(lower(h.substr(0, colon)), trim(h.substr(colon + 1)));
  }
  return true;
}

bool parse_length(const std::string& text, size_t* out) {
  // Digits only, so signs and spaces are refused. Eighteen digits always fit in 64 bits, so
  // std::stoull() below cannot throw.
  if (text.empty() || text.size() > 18 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  *out = static_cast<size_t>(std::stoull(text));
  return true;
}

// Content-Length is the body's size for a HEAD request too, although the body itself is then left
// out. A null `req` counts as a request that wants the body.
std::string format_response(const Request* req, const Response& res, bool keep_alive) {
  std::string text = "HTTP/1.1 " + std::to_string(res.status) + " " + reason(res.status) + "\r\n";
  if (!res.content_type.empty()) text += "Content-Type: " + res.content_type + "\r\n";
  text += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
  for (const auto& [name, value] : res.headers) text += name + ": " + value + "\r\n";
  text += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  if (!req || req->method != "HEAD") text += res.body;
  return text;
}

std::string error_json(const std::string& message) { return json_dump({{"error", message}}); }

}  // namespace

// ---- Request and Response ------------------------------------------------------

std::string Request::get_header_value(const std::string& name) const {
  // Of several headers with one name the first counts. An absent header and an empty one both give
  // "".
  const std::string key = lower(name);
  for (const auto& [n, v] : headers)
    if (n == key) return v;
  return "";
}

bool Request::has_param(const std::string& name) const { return params.count(name) != 0; }

std::string Request::get_param_value(const std::string& name) const {
  // An absent parameter and an empty one both give ""; has_param() tells them apart.
  auto it = params.find(name);
  return it == params.end() ? "" : it->second;
}

// Replaces a header of the same name whatever its case, keeping the first spelling: setting
// "cache-control" after "Cache-Control" changes the value and adds no second line.
void Response::set_header(const std::string& name, const std::string& value) {
  for (auto& [n, v] : headers) {
    if (lower(n) == lower(name)) {
      v = value;
      return;
    }
  }
  headers.emplace_back(name, value);
}

void Response::set_content(std::string content, const std::string& type) {
  body = std::move(content);
  content_type = type;
}

// ---- connections ---------------------------------------------------------------

struct Server::Connection {
  // A connection goes from kReading to kBusy while a worker has its request, to kWriting for the
  // answer, then back to kReading or to its end. Answers made on the loop's thread skip kBusy.
  // kStream is final. watch() derives the epoll events from the phase, so it must run after a
  // change of phase.
  enum class Phase { kReading, kBusy, kWriting, kStream };

  // Jobs and stream wakes name a connection by this id, not by pointer or descriptor: either may
  // come after the connection closed, when the kernel may already have given its descriptor to
  // another one.
  uint64_t id = 0;
  int fd = -1;
  std::string remote;
  Phase phase = Phase::kReading;
  // Bytes received but not yet consumed; they may include the start of the next request.
  std::string in;
  std::string out;
  // How much of `out` the socket has taken; out.size() - sent is still to be written.
  size_t sent = 0;
  bool close_after = false;  // once `out` is written
  bool continue_sent = false;
  bool dead = false;         // closed at the end of this round of the loop
  // False while a handler runs and for streams, so neither is ended by expire().
  bool has_deadline = false;
  Clock::time_point deadline;
  // The events epoll was last told to report, which spares watch() a system call when nothing
  // changes.
  uint32_t interest = 0;
  std::shared_ptr<StreamSource> source;
};

// Owned by one thread at a time: the loop fills it, a worker runs it and stores the answer, and
// the loop takes it back through finished_. The worker never touches the Connection.
struct Server::Job {
  uint64_t id = 0;
  Request req;
  // Points into the route maps, which are read without a lock, so every route must be registered
  // before start().
  const Route* route = nullptr;
  bool keep_alive = true;
  std::string answer;
};

Server::Server(Limits limits) : limits_(limits) {}

Server::~Server() {
  // The threads must have ended before the descriptors they use are closed.
  stop();
  if (listen_fd_ >= 0) close(listen_fd_);
  if (epoll_fd_ >= 0) close(epoll_fd_);
  if (wake_fd_ >= 0) close(wake_fd_);
}

// The handler runs on the worker threads, so with more than one worker it may run several times at
// once. Registering a path again replaces its route.
void Server::Get(const std::string& path, Handler handler) { get_routes_[path] = Route{std::move(handler), nullptr}; }

void Server::Post(const std::string& path, Handler handler) { post_routes_[path] = Route{std::move(handler), nullptr}; }

void Server::Stream(const std::string& path, StreamHandler handler) {
  get_routes_[path] = Route{nullptr, std::move(handler)};
}

void Server::set_pre_routing_handler(std::function<PreRouting(const Request&, Response&)> fn) {
  // Called by the workers for ordinary routes and by the loop's thread for streams, possibly at
  // the same time, so it must tolerate concurrent calls. When it returns kHandled, its response is
  // sent and the route's handler is skipped.
  pre_routing_ = std::move(fn);
}

void Server::set_post_routing_handler(std::function<void(const Request&, Response&)> fn) {
  // Also runs for the server's own error answers; reply_now() passes an empty Request then, so the
  // function cannot count on a method or path.
  post_routing_ = std::move(fn);
}

bool Server::bind(const std::string& address, int port, std::string* error) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
    *error = "not an IPv4 address: " + address;
    return false;
  }
  // The listener must not block: accept_all() calls accept4() until it fails, and a blocking call
  // there would hang every connection.
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) {
    *error = std::strerror(errno);
    return false;
  }
  // SO_REUSEADDR only lets the port be taken again while an earlier run's
  // connections linger in TIME_WAIT; unlike SO_REUSEPORT it never lets a
  // second listener share it.
  int yes = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listen_fd_, 512) != 0) {
    *error = std::strerror(errno);
    close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  // Read back because port 0 asks the kernel to choose one; port_ then holds the real number.
  socklen_t len = sizeof addr;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  // Any thread may add to this counter to end the loop's epoll_wait(). Non-blocking, so neither a
  // wake nor the read of it can stall.
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (epoll_fd_ < 0 || wake_fd_ < 0) {
    *error = std::strerror(errno);
    return false;
  }
  epoll_event ev{};
  // Level-triggered: whatever a round leaves unaccepted or unread is reported again, which lets
  // accept_all() and on_readable() stop early.
  ev.events = EPOLLIN;
  ev.data.u64 = kListenId;
  epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd_, &ev);
  ev.data.u64 = kWakeId;
  epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev);
  return true;
}

void Server::start() {
  // Does nothing without a listener or when already running. stopping_ stays set after stop(), so
  // a stopped server cannot be started again.
  if (listen_fd_ < 0 || loop_thread_.joinable()) return;
  // At least one worker even when the limit is 0, or queued jobs would never be answered.
  for (size_t i = 0; i < std::max<size_t>(1, limits_.workers); ++i) workers_.emplace_back([this] { work(); });
  loop_thread_ = std::thread([this] { loop(); });
}

// Handlers already running are waited for, while jobs still queued are dropped. It must not be
// called from a handler, since a worker cannot join itself. A second call finds nothing left to
// join.
void Server::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  jobs_ready_.notify_all();
  wake();
  if (loop_thread_.joinable()) loop_thread_.join();
  for (std::thread& t : workers_) t.join();
  workers_.clear();
}

void Server::wake() {
  if (wake_fd_ < 0) return;
  uint64_t one = 1;
  ssize_t n = write(wake_fd_, &one, sizeof one);
  (void)n;  // a full counter already wakes the loop
}

// ---- the workers -----------------------------------------------------------------

void Server::run_handler(const Route& route, const Request& req, Response& res) const {
  if (pre_routing_ && pre_routing_(req, res) == PreRouting::kHandled) return;
  route.handler(req, res);
}

void Server::work() {
  for (;;) {
    std::unique_ptr<Job> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // On stopping a worker leaves even if jobs remain. The lock is released before the handler
      // runs, so a slow handler holds up only its own worker.
      jobs_ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.erase(jobs_.begin());
    }
    Response res;
    run_handler(*job->route, job->req, res);
    if (post_routing_) post_routing_(job->req, res);
    job->answer = format_response(&job->req, res, job->keep_alive);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_.push_back(std::move(job));
    }
    // Only after the job is in finished_, so that the loop finds it when it wakes.
    wake();
  }
}

// ---- the loop ----------------------------------------------------------------------

void Server::loop() {
  epoll_event events[64];
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) break;
    }
    int n = epoll_wait(epoll_fd_, events, 64, next_timeout_ms());
    // After a signal n is -1: the event loop below is skipped, but deadlines are still checked.
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      uint64_t id = events[i].data.u64;
      if (id == kListenId) {
        accept_all();
        continue;
      }
      if (id == kWakeId) {
        uint64_t count;
        // The counter is cleared before the lists are collected; work added after that wakes the
        // loop again. Several wakes merge into one event, so both lists are always looked at.
        ssize_t r = read(wake_fd_, &count, sizeof count);
        (void)r;
        collect_finished();
        collect_streams();
        continue;
      }
      auto it = connections_.find(id);
      // An earlier event of this round may have marked the connection dead. Entries are erased
      // only at the end of the round, so references to them stay valid until then.
      if (it == connections_.end() || it->second->dead) continue;
      Connection& c = *it->second;
      uint32_t e = events[i].events;
      if (e & EPOLLIN) on_readable(c);
      if (!c.dead && (e & EPOLLOUT)) on_writable(c);
      // epoll reports errors and hang-ups even when no events are asked for, as in kBusy. Left
      // alone, they would make the loop spin.
      if (!c.dead && (e & (EPOLLERR | EPOLLHUP)) && !(e & EPOLLIN)) c.dead = true;
    }
    expire();
    // Collected first, because close_connection() erases from the map being walked.
    std::vector<uint64_t> dead;
    for (auto& [id, c] : connections_)
      if (c->dead) dead.push_back(id);
    for (uint64_t id : dead) close_connection(id);
  }
  std::vector<uint64_t> all;
  for (auto& [id, c] : connections_) all.push_back(id);
  for (uint64_t id : all) close_connection(id);
}

// Says whether a new connection from `remote` may be kept, making space if a limit is reached.
// With a per_client limit of 8, a ninth connection costs that client its oldest unfinished one, or
// is refused if all eight are being handled or answered.
bool Server::make_room(const std::string& remote) {
  // Streams have bounds of their own.
  auto live = [](const Connection& c) { return !c.dead && c.phase != Connection::Phase::kStream; };
  size_t total = 0, mine = 0;
  for (auto& [id, c] : connections_) {
    if (!live(*c)) continue;
    ++total;
    if (c->remote == remote) ++mine;
  }
  // The oldest connection (lowest id) still waiting for a whole request.
  // What a candidate has sent is read first: a request that has arrived
  // whole (a page's, sent at once, not yet read because a burst of
  // connections came first) is served, and the next candidate goes.
  auto evict = [&](bool same_client) {
    for (auto& [id, c] : connections_) {
      if (!live(*c) || c->phase != Connection::Phase::kReading || (same_client && c->remote != remote)) continue;
      on_readable(*c);
      // Reading has already ended this one, so there is room.
      if (c->dead) return true;
      if (c->phase != Connection::Phase::kReading) continue;
      c->dead = true;
      return true;
    }
    return false;
  };
  // A client at its own limit can only push out its own connections, not those of others.
  if (mine >= limits_.per_client && !evict(true)) return false;
  if (total >= limits_.max_connections && !evict(false)) return false;
  return true;
}

void Server::accept_all() {
  // A burst of connections is taken in parts, so that the requests of
  // those already taken are read between them.
  for (int taken = 0; taken < kAcceptBurst; ++taken) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    int fd = accept4(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // The client left before it was accepted; the next one in the queue is tried.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE) {
        // Out of descriptors: the oldest half-sent connection goes, so
        // that the next round can accept.
        for (auto& [id, c] : connections_) {
          if (!c->dead && c->phase == Connection::Phase::kReading) {
            c->dead = true;
            break;
          }
        }
      }
      // Usually EAGAIN, meaning the queue is empty.
      return;
    }
    char ip[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
    if (!make_room(ip)) {
      close(fd);
      continue;
    }
    auto c = std::make_unique<Connection>();
    c->id = ++next_id_;
    c->fd = fd;
    c->remote = ip;
    c->has_deadline = true;
    // Runs from the accept, so a client that connects and sends nothing is dropped as well.
    c->deadline = Clock::now() + limits_.request_time;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = c->id;
    c->interest = EPOLLIN;
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
      close(fd);
      continue;
    }
    connections_.emplace(c->id, std::move(c));
    connection_count_.store(connections_.size());
  }
}

void Server::on_readable(Connection& c) {
  char buf[kReadChunk];
  // Larger than the longest acceptable request, which is max_head + 4 + max_body bytes. A buffer
  // filled up to here therefore holds a whole request or one that try_request() refuses, and never
  // waits for bytes that are no longer read.
  const size_t cap = limits_.max_head + limits_.max_body + kReadChunk;
  for (;;) {
    ssize_t n = recv(c.fd, buf, sizeof buf, 0);
    if (n == 0) {
      c.dead = true;
      return;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) c.dead = true;
      break;
    }
    if (c.phase == Connection::Phase::kStream) continue;  // a stream's page has nothing to say
    if (c.in.empty()) {
      // The first byte of a request: from now it has request_time to arrive whole.
      c.has_deadline = true;
      c.deadline = Clock::now() + limits_.request_time;
    }
    c.in.append(buf, static_cast<size_t>(n));
    if (c.in.size() >= cap) break;
  }
  // In other phases the bytes stay in c.in until flush() brings the connection back to kReading.
  if (c.phase == Connection::Phase::kReading) try_request(c);
}

// Takes at most one request from the front of c.in. An incomplete one leaves the buffer as it is,
// and the head is parsed again from its start when more bytes come.
void Server::try_request(Connection& c) {
  size_t head_end = c.in.find("\r\n\r\n");
  if (head_end == std::string::npos) {
    if (c.in.size() > limits_.max_head) reply_now(c, 431, "the request's head is too long", false);
    return;
  }
  if (head_end > limits_.max_head) {
    reply_now(c, 431, "the request's head is too long", false);
    return;
  }
  Request req;
  int minor = 1;
  if (!parse_head(c.in.substr(0, head_end), &req, &minor)) {
    reply_now(c, 400, "malformed request", false);
    return;
  }
  // Without a length the end of the body is unknown, and its bytes would be read as the next
  // request.
  if (!req.get_header_value("transfer-encoding").empty()) {
    reply_now(c, 501, "request bodies must have a Content-Length", false);
    return;
  }
  // Stays 0 when the header is absent: the request has no body.
  size_t length = 0;
  const std::string length_text = req.get_header_value("content-length");
  if (!length_text.empty() && !parse_length(length_text, &length)) {
    reply_now(c, 400, "bad Content-Length", false);
    return;
  }
  if (length > limits_.max_body) {
    reply_now(c, 413, "the request's body is too long", false);
    return;
  }
  // The 4 is the blank line's "\r\n\r\n": a head of 100 bytes and a body of 20 make 124.
  const size_t total = head_end + 4 + length;
  if (c.in.size() < total) {
    // The client holds its body back until told to go on. Sent directly, since c.out is empty in
    // kReading, and only once per request.
    if (!c.continue_sent && lower(req.get_header_value("expect")) == "100-continue") {
      c.continue_sent = true;
      static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      ssize_t n = send(c.fd, kContinue, sizeof kContinue - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      (void)n;  // a client that cannot take 23 bytes sends its body anyway or times out
    }
    return;
  }
  req.body = c.in.substr(head_end + 4, length);
  // Only this request is removed; one sent right behind it stays for the next turn.
  c.in.erase(0, total);
  c.continue_sent = false;
  req.remote = c.remote;
  parse_form(req.query, &req.params);
  // Matched as a prefix because "; charset=..." may follow. The form's fields join the query's in
  // the same params.
  if (req.method == "POST" &&
      lower(req.get_header_value("content-type")).rfind("application/x-www-form-urlencoded", 0) == 0)
    parse_form(req.body, &req.params);
  const std::string connection = lower(req.get_header_value("connection"));
  // HTTP/1.1 connections persist unless the client says "close"; HTTP/1.0 ones end unless it says
  // "keep-alive".
  bool keep_alive = minor == 1 ? connection != "close" : connection == "keep-alive";

  bool other_method = false;
  const Route* route = find_route(req.method, req.path, &other_method);
  if (!route) {
    if (other_method) {
      reply_now(c, 405, req.method + " is not served at " + req.path, keep_alive);
    } else {
      reply_now(c, 404, "nothing at " + req.path, keep_alive);
    }
    return;
  }
  // Streams start here on the loop's thread, so a stream handler that blocks stops all
  // connections.
  if (route->stream) {
    begin_stream(c, req, *route);
    return;
  }
  // With this phase watch() stops reading, so a connection has one request in work at a time and
  // its answers keep their order.
  c.phase = Connection::Phase::kBusy;
  c.has_deadline = false;
  watch(c);
  auto job = std::make_unique<Job>();
  job->id = c.id;
  job->req = std::move(req);
  job->route = route;
  job->keep_alive = keep_alive;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  jobs_ready_.notify_one();
}

const Server::Route* Server::find_route(const std::string& method, const std::string& path,
                                        bool* other_method) const {
  // HEAD uses the GET routes. For other methods this stays null, and other_method then decides
  // between 405 and 404.
  const std::map<std::string, Route>* routes = nullptr;
  if (method == "GET" || method == "HEAD") routes = &get_routes_;
  if (method == "POST") routes = &post_routes_;
  if (routes) {
    auto it = routes->find(path);
    if (it != routes->end()) return &it->second;
  }
  *other_method = get_routes_.count(path) || post_routes_.count(path);
  return nullptr;
}

void Server::begin_stream(Connection& c, const Request& req, const Route& route) {
  Response res;
  if (pre_routing_ && pre_routing_(req, res) == PreRouting::kHandled) {
    answer(c, req, res, false);
    return;
  }
  // This connection is still in kReading and so is not counted itself.
  size_t total = 0, mine = 0;
  for (auto& [id, other] : connections_) {
    if (other->dead || other->phase != Connection::Phase::kStream) continue;
    ++total;
    if (other->remote == c.remote) ++mine;
  }
  if (total >= limits_.max_streams || mine >= limits_.per_client_streams) {
    reply_now(c, 503, "too many event streams are open", false);
    return;
  }
  std::shared_ptr<StreamSource> source = route.stream(req, res);
  // A handler refuses a stream by returning null, with its answer in `res`.
  if (!source) {
    answer(c, req, res, false);
    return;
  }
  // Called before the head is built, so that headers it sets are sent.
  if (post_routing_) post_routing_(req, res);
  // No Content-Length: the stream lasts until the connection closes, which is why nothing after
  // this request is kept.
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n";
  for (const auto& [name, value] : res.headers) head += name + ": " + value + "\r\n";
  head += "Connection: close\r\n\r\n";
  c.phase = Connection::Phase::kStream;
  c.has_deadline = false;
  c.in.clear();
  c.out = std::move(head);
  c.sent = 0;
  c.source = std::move(source);
  stream_count_.fetch_add(1);
  const uint64_t id = c.id;
  // May be called from any thread, even from inside set_wake() when events are already waiting.
  // ViewerClient calls it with its own mutex held, so it must not call take() or it would
  // deadlock; it only notes the id and wakes the loop.
  c.source->set_wake([this, id] {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      streams_ready_.push_back(id);
    }
    wake();
  });
  // Taken after set_wake(), so that an event arriving in between is either taken here or wakes the
  // loop.
  if (!c.source->take(&c.out)) c.close_after = true;
  flush(c);
}

void Server::answer(Connection& c, const Request& req, Response& res, bool keep_alive) {
  if (post_routing_) post_routing_(req, res);
  c.phase = Connection::Phase::kWriting;
  c.out = format_response(&req, res, keep_alive);
  c.sent = 0;
  c.close_after = !keep_alive;
  c.has_deadline = true;
  // The limit is for the whole answer; progress does not extend it.
  c.deadline = Clock::now() + limits_.write_time;
  flush(c);
}

void Server::reply_now(Connection& c, int status, const std::string& message, bool keep_alive) {
  Request none;
  Response res;
  res.status = status;
  res.set_content(error_json(message), "application/json");
  // A request that could not be read leaves the rest of the bytes
  // unframed: the connection ends after the answer.
  if (!keep_alive) c.in.clear();
  answer(c, none, res, keep_alive);
}

void Server::flush(Connection& c) {
  while (c.sent < c.out.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the process.
    ssize_t n = send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        c.dead = true;
        return;
      }
      // The socket's buffer is full; watch() below asks for EPOLLOUT and on_writable() goes on
      // from c.sent.
      break;
    }
    c.sent += static_cast<size_t>(n);
  }
  if (c.sent == c.out.size()) {
    c.out.clear();
    c.sent = 0;
    if (c.close_after) {
      c.dead = true;
      return;
    }
    if (c.phase == Connection::Phase::kWriting) {
      c.phase = Connection::Phase::kReading;
      c.has_deadline = true;
      // An empty buffer means waiting for a next request, which has idle_time; one already begun
      // has request_time.
      c.deadline = Clock::now() + (c.in.empty() ? limits_.idle_time : limits_.request_time);
      watch(c);
      // These bytes have left the socket already, so epoll would not report them.
      if (!c.in.empty()) try_request(c);
      return;
    }
  } else if (c.sent > kStreamBacklog) {
    // The written part is cut off only once it exceeds kStreamBacklog, since moving the rest
    // forward after each small write would be costly.
    c.out.erase(0, c.sent);
    c.sent = 0;
  }
  watch(c);
}

void Server::on_writable(Connection& c) {
  // Refills from the source as the socket drains; collect_streams() passes over a full stream and
  // leaves it to this. After take() has returned false it is not called again.
  if (c.phase == Connection::Phase::kStream && c.out.size() - c.sent < kStreamBacklog && !c.close_after) {
    if (!c.source->take(&c.out)) c.close_after = true;
  }
  flush(c);
}

void Server::watch(Connection& c) {
  uint32_t want = 0;
  switch (c.phase) {
    case Connection::Phase::kReading: want = EPOLLIN; break;
    case Connection::Phase::kBusy: want = 0; break;
    case Connection::Phase::kWriting: want = EPOLLOUT; break;
    // Reading stays on to notice the page leaving. EPOLLOUT is asked for only with bytes waiting,
    // as an idle socket is nearly always writable and would keep the loop busy.
    case Connection::Phase::kStream: want = EPOLLIN | (c.sent < c.out.size() ? EPOLLOUT : 0u); break;
  }
  if (want == c.interest) return;
  epoll_event ev{};
  ev.events = want;
  ev.data.u64 = c.id;
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, c.fd, &ev) == 0) c.interest = want;
}

void Server::collect_finished() {
  std::vector<std::unique_ptr<Job>> done;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done.swap(finished_);
  }
  for (auto& job : done) {
    auto it = connections_.find(job->id);
    // The client left while the handler ran; its answer is dropped.
    if (it == connections_.end() || it->second->dead) continue;
    Connection& c = *it->second;
    c.phase = Connection::Phase::kWriting;
    c.out = std::move(job->answer);
    c.sent = 0;
    c.close_after = !job->keep_alive;
    c.has_deadline = true;
    c.deadline = Clock::now() + limits_.write_time;
    flush(c);
  }
}

void Server::collect_streams() {
  std::vector<uint64_t> ready;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ready.swap(streams_ready_);
  }
  // A stream woken many times is served once: {7, 5, 7} becomes {5, 7}.
  std::sort(ready.begin(), ready.end());
  ready.erase(std::unique(ready.begin(), ready.end()), ready.end());
  for (uint64_t id : ready) {
    auto it = connections_.find(id);
    if (it == connections_.end() || it->second->dead) continue;
    Connection& c = *it->second;
    if (c.phase != Connection::Phase::kStream || c.close_after) continue;
    if (c.out.size() - c.sent >= kStreamBacklog) continue;  // taken when the socket drains
    if (!c.source->take(&c.out)) c.close_after = true;
    flush(c);
  }
}

int Server::next_timeout_ms() {
  bool any = false;
  Clock::time_point soonest;
  for (auto& [id, c] : connections_) {
    if (c->dead || !c->has_deadline) continue;
    if (!any || c->deadline < soonest) soonest = c->deadline;
    any = true;
  }
  // No deadline at all: epoll_wait() sleeps until an event.
  if (!any) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(soonest - Clock::now()).count();
  // The cast above rounds down, so 2.7 ms left gives 2 and then 3; without the + 1 the loop would
  // wake before the deadline. The cap of an hour keeps the value within int, and waking early does
  // no harm.
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left + 1, 60 * 60 * 1000));
}

void Server::expire() {
  const Clock::time_point now = Clock::now();
  // Only marks them; the loop closes them at the end of the same round.
  for (auto& [id, c] : connections_)
    if (!c->dead && c->has_deadline && c->deadline <= now) c->dead = true;
}

void Server::close_connection(uint64_t id) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  // Taken out of the map before the source is told, so nothing called from here can find it again.
  std::unique_ptr<Connection> c = std::move(it->second);
  connections_.erase(it);
  epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, c->fd, nullptr);
  close(c->fd);
  if (c->source) {
    // The wake function captures this server, so it is removed first. closed() then lets the
    // source clean up; a ViewerClient leaves its EventHub this way.
    c->source->set_wake(nullptr);
    c->source->closed();
    stream_count_.fetch_sub(1);
  }
  connection_count_.store(connections_.size());
}

}  // namespace vphone::http
