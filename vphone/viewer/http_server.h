// The viewer's HTTP/1.1 server, built to stay responsive to the engineer's
// page whatever other local processes do to the port:
//
// - one thread runs an event loop (epoll) that owns every connection: it
//   accepts, reads requests and writes answers without blocking, so a
//   client that sends slowly, reads slowly or never does costs a buffer,
//   not a thread;
// - a request must arrive whole within `request_time` of its first byte
//   (an idle kept-alive connection is closed after `idle_time`), its head
//   within `max_head` bytes and its body within `max_body`;
// - each client (peer address) may hold `per_client` connections besides
//   its streams and all clients together `max_connections`; at either
//   bound a new connection
//   takes the place of the oldest one that has not sent a whole request
//   (a half-sent or idle one), and is refused when there is none;
// - a small pool of workers runs the handlers, each on a request read in
//   full, and hands the answer back to the loop to write;
// - event streams (Stream routes) are served by the loop itself: the
//   stream's source queues bytes and wakes the loop, which writes them
//   out. `max_streams` streams in all, `per_client_streams` per client; a
//   stream over either bound is answered 503.
//
// With nothing to do the loop sleeps in epoll_wait without a time-out:
// it wakes for a connection, a finished handler or a stream's bytes, and
// for a deadline only while some connection has one (a request being read
// or an answer being written).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vphone::http {

struct Request {
  std::string method;  // "GET", "POST", ...
  std::string path;    // the target up to '?', as sent
  std::string query;   // after '?'
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-case
  std::multimap<std::string, std::string> params;  // the query's and a form body's, decoded
  std::string body;
  std::string remote;  // the peer's address

  // The first header of that name (any case), or "".
  std::string get_header_value(const std::string& name) const;
  bool has_param(const std::string& name) const;
  // The first value of that parameter, or "".
  std::string get_param_value(const std::string& name) const;
};

struct Response {
  int status = 200;
  std::string body;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;

  void set_header(const std::string& name, const std::string& value);
  void set_content(std::string content, const std::string& type);
};

// What an event stream sends. The server calls take() on its loop thread
// after wake() was called; wake may be called from any thread, at any
// time, also before the server has set it.
class StreamSource {
 public:
  virtual ~StreamSource() = default;
  // Moves what is queued into `out` (appending); false once the source has
  // ended and nothing is left (the server then closes the connection).
  virtual bool take(std::string* out) = 0;
  // The function that wakes the server's loop; null to forget it.
  virtual void set_wake(std::function<void()> wake) = 0;
  // The connection is gone (the peer closed it, or the server stopped).
  virtual void closed() = 0;
};

struct Limits {
  size_t per_client = 64;
  size_t max_connections = 256;
  size_t per_client_streams = 96;
  size_t max_streams = 128;
  std::chrono::milliseconds request_time{10000};
  std::chrono::milliseconds idle_time{30000};
  std::chrono::milliseconds write_time{30000};
  size_t max_head = 16 * 1024;
  size_t max_body = 64 * 1024;
  size_t workers = 8;
};

enum class PreRouting { kHandled, kUnhandled };

class Server {
 public:
  using Handler = std::function<void(const Request&, Response&)>;
  // Returns the stream's source, or null to answer with `res` instead.
  using StreamHandler = std::function<std::shared_ptr<StreamSource>(const Request&, Response&)>;

  explicit Server(Limits limits = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Routes: exact paths. A HEAD request is served by the GET route.
  void Get(const std::string& path, Handler handler);
  void Post(const std::string& path, Handler handler);
  // A GET route answered with an event stream.
  void Stream(const std::string& path, StreamHandler handler);
  // Runs before every route (on the loop's thread for a stream route, so
  // it must be quick); kHandled answers with `res` at once.
  void set_pre_routing_handler(std::function<PreRouting(const Request&, Response&)> fn);
  // Runs after every answer is made (headers added to all of them).
  void set_post_routing_handler(std::function<void(const Request&, Response&)> fn);

  // Binds `address`:`port` (0: any free port) for this server alone: the
  // address may be reused after an earlier run's connections, but never
  // shared with another listener. False with errno's text in `error`.
  bool bind(const std::string& address, int port, std::string* error);
  int port() const { return port_; }
  // Starts the loop and the workers (after bind()).
  void start();
  // Closes every connection (telling streams' sources) and stops.
  void stop();

  // What the loop holds now, for tests and the load test.
  size_t connections() const { return connection_count_.load(); }
  size_t streams() const { return stream_count_.load(); }

 private:
  struct Connection;
  struct Job;
  struct Route {
    Handler handler;
    StreamHandler stream;
  };

  void loop();
  void work();
  void wake();
  void accept_all();
  bool make_room(const std::string& remote);
  void on_readable(Connection& c);
  void on_writable(Connection& c);
  void try_request(Connection& c);
  void begin_stream(Connection& c, const Request& req, const Route& route);
  void answer(Connection& c, const Request& req, Response& res, bool keep_alive);
  void reply_now(Connection& c, int status, const std::string& message, bool keep_alive);
  void flush(Connection& c);
  void watch(Connection& c);
  void close_connection(uint64_t id);
  void collect_finished();
  void collect_streams();
  int next_timeout_ms();
  void expire();
  const Route* find_route(const std::string& method, const std::string& path, bool* other_method) const;
  void run_handler(const Route& route, const Request& req, Response& res) const;

  Limits limits_;
  int listen_fd_ = -1;
  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  int port_ = 0;
  std::map<std::string, Route> get_routes_;
  std::map<std::string, Route> post_routes_;
  std::function<PreRouting(const Request&, Response&)> pre_routing_;
  std::function<void(const Request&, Response&)> post_routing_;

  // Owned by the loop's thread.
  std::map<uint64_t, std::unique_ptr<Connection>> connections_;
  uint64_t next_id_ = 1;
  std::atomic<size_t> connection_count_{0};
  std::atomic<size_t> stream_count_{0};

  // Shared with the workers and the streams' sources.
  std::mutex mutex_;
  std::condition_variable jobs_ready_;
  std::vector<std::unique_ptr<Job>> jobs_;
  std::vector<std::unique_ptr<Job>> finished_;
  std::vector<uint64_t> streams_ready_;
  bool stopping_ = false;

  std::thread loop_thread_;
  std::vector<std::thread> workers_;
};

}  // namespace vphone::http
