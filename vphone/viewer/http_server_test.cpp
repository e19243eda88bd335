// The viewer's HTTP server: requests as browsers and tools send them, and
// what slow, greedy or broken local clients can do to it.
#include "http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "phone_slot.h"
#include "viewer_server.h"

namespace vphone::http {
namespace {

using namespace std::chrono_literals;

// Opens a blocking connection over loopback. The caller owns the returned descriptor and closes
// it; on failure it is closed here and -1 comes back.
int connect_to(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

// One send may take only part of the text, so `at` advances until all of it is out. MSG_NOSIGNAL
// turns a write to a connection the server has closed into an error instead of a SIGPIPE that
// would end the test process; the caller then learns the outcome from what it reads.
void send_all(int fd, const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    ssize_t n = send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

// What arrives until `until` is in it, the peer closes, or `wait` passes.
std::string read_until(int fd, const std::string& until, std::chrono::milliseconds wait = 3000ms) {
  std::string got;
  auto end = std::chrono::steady_clock::now() + wait;
  // An empty `until` is found in any string, so it is tested first; it means reading until the
  // peer closes or time runs out.
  while (until.empty() || got.find(until) == std::string::npos) {
    // The time left is worked out anew on each pass, so `wait` bounds the whole call and not each
    // poll.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    // Bytes that arrive in the same read after `until` are returned too, so exact comparisons need
    // `until` to be the last thing sent.
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// True when the peer has closed the connection within `wait`.
bool closed_by_peer(int fd, std::chrono::milliseconds wait) {
  auto end = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    // An orderly close (0) and a reset (-1) both count as closed; data still arriving before that
    // is read and dropped.
    if (n <= 0) return true;
  }
}

std::string get(int port, const std::string& target) {
  int fd = connect_to(port);
  // "Connection: close" makes the server end the connection after its answer, which is what ends
  // the read below before its default 3 seconds.
  send_all(fd, "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::string answer = read_until(fd, "");
  close(fd);
  return answer;
}

// A stream source the test feeds by hand.
class TestSource : public StreamSource {
 public:
  // The queue is emptied and `ended_` read under one lock, so false is returned only once the last
  // bytes have been handed over.
  bool take(std::string* out) override {
    std::lock_guard<std::mutex> lock(mutex_);
    out->append(queued_);
    queued_.clear();
    return !ended_;
  }
  // Taking the lock means that once this returns, no push() is still running the previous
  // function.
  void set_wake(std::function<void()> wake) override {
    std::lock_guard<std::mutex> lock(mutex_);
    wake_ = std::move(wake);
  }
  void closed() override { gone_ = true; }
  void push(const std::string& text, bool end = false) {
    std::lock_guard<std::mutex> lock(mutex_);
    queued_ += text;
    ended_ = end;
    // Called with `mutex_` held, so the wake function must only signal: calling take() from it on
    // this thread would deadlock. With no function set, the text stays queued for the next take().
    if (wake_) wake_();
  }
  // Atomic because the server sets it through closed() while the test's thread polls it.
  std::atomic<bool> gone_{false};

 private:
  std::mutex mutex_;
  std::string queued_;
  bool ended_ = false;
  std::function<void()> wake_;
};

class HttpServerTest : public ::testing::Test {
 protected:
  // Routes and hooks are registered before the server's threads start. Port 0 lets the system
  // choose a free port, which is read back for the clients.
  void start(Limits limits = {}) {
    server_ = std::make_unique<Server>(limits);
    server_->Get("/echo", [](const Request& req, Response& res) {
      res.set_content(req.method + " " + req.path + " a=" + req.get_param_value("a") + " b=" +
                          req.get_param_value("b") + " has_c=" + (req.has_param("c") ? "1" : "0"),
                      "text/plain");
    });
    server_->Post("/echo", [](const Request& req, Response& res) {
      res.set_content("POST a=" + req.get_param_value("a") + " body=" + req.body, "text/plain");
    });
    server_->Get("/slow", [](const Request&, Response& res) {
      // Holds a worker for 300 ms; SlowHandlersDoNotHoldTheLoop builds its timing on this figure.
      std::this_thread::sleep_for(300ms);
      res.set_content("slow", "text/plain");
    });
    server_->Stream("/stream", [this](const Request&, Response& res) -> std::shared_ptr<StreamSource> {
      if (!sources_ok_) {
        res.status = 500;
        return nullptr;
      }
      auto source = std::make_shared<TestSource>();
      // Each accepted stream replaces this, so a test that needs an earlier source must keep its
      // own pointer.
      last_source_ = source;
      return source;
    });
    server_->set_post_routing_handler([](const Request&, Response& res) { res.set_header("X-Test", "1"); });
    std::string error;
    ASSERT_TRUE(server_->bind("127.0.0.1", 0, &error)) << error;
    server_->start();
    port_ = server_->port();
  }

  std::unique_ptr<Server> server_;
  std::shared_ptr<TestSource> last_source_;
  bool sources_ok_ = true;
  int port_ = 0;
};

TEST_F(HttpServerTest, AnswersRequestsAsBrowsersAndToolsSendThem) {
  start();
  // `%20` and `+` both decode to a space, giving "1 2" and "x y", and `c` without a value still
  // counts as present.
  std::string a = get(port_, "/echo?a=1%202&b=x+y&c");
  EXPECT_EQ(a.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << a;
  EXPECT_NE(a.find("X-Test: 1\r\n"), std::string::npos);
  EXPECT_NE(a.find("GET /echo a=1 2 b=x y has_c=1"), std::string::npos) << a;

  // A form body, and two requests on one kept-alive connection.
  int fd = connect_to(port_);
  // The body "b=%41&z" is exactly 7 bytes. `a` comes from the query although this is a POST, and
  // `body` is echoed raw, with `%41` left undecoded.
  send_all(fd,
           "POST /echo?a=q HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
           "Content-Length: 7\r\n\r\nb=%41&z");
  std::string first = read_until(fd, "body=b=%41&z");
  EXPECT_NE(first.find("POST a=q body=b=%41&z"), std::string::npos) << first;
  send_all(fd, "HEAD /echo HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string head = read_until(fd, "\r\n\r\n");
  EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
  // The connection stays open, so silence for the full 200 ms is what shows that nothing follows
  // the head.
  EXPECT_EQ(read_until(fd, "", 200ms), "") << "HEAD has no body";
  close(fd);

  struct Case {
    const char* request;
    const char* status;
  };
  // The 413 and 501 cases send no body, so the server has to decide from the head alone; 99999999
  // is far above the default `max_body` of 65536.
  const Case cases[] = {
      {"GET /nothing HTTP/1.1\r\n\r\n", "404"},
      {"DELETE /echo HTTP/1.1\r\n\r\n", "405"},
      {"GET /echo HTTP/2.0\r\n\r\n", "400"},
      {"GET echo HTTP/1.1\r\n\r\n", "400"},
      {"GET /echo HTTP/1.1\r\n folded: header\r\n\r\n", "400"},
      {"POST /echo HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n", "413"},
      {"POST /echo HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "400"},
      {"POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "501"},
  };
  for (const Case& c : cases) {
    int f = connect_to(port_);
    send_all(f, c.request);
    std::string answer = read_until(f, "\r\n\r\n");
    // "HTTP/1.1 " is 9 characters and the status 3, hence the first 12.
    EXPECT_EQ(answer.substr(0, 12), std::string("HTTP/1.1 ") + c.status) << c.request;
    close(f);
  }
  // The error's JSON stays valid JSON whatever the request named: a quote,
  // a backslash and bytes that are not UTF-8 in the path.
  int bad = connect_to(port_);
  send_all(bad, "GET /a\"b\\c\xff\xfe HTTP/1.1\r\n\r\n");
  std::string answer = read_until(bad, "}");
  close(bad);
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 404") << answer;
  size_t body = answer.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos) << answer;
  // With exceptions turned off, a parse failure gives a discarded value, which the next line
  // checks.
  nlohmann::json error = nlohmann::json::parse(answer.substr(body + 4), nullptr, false);
  ASSERT_FALSE(error.is_discarded()) << answer;
  // Each of the two invalid bytes becomes its own U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(error["error"], "nothing at /a\"b\\c\xEF\xBF\xBD\xEF\xBF\xBD");
  int f = connect_to(port_);
  // 20000 bytes exceed the 16384 allowed for a head, and the blank line never comes, so the limit
  // must apply while the head is still incomplete.
  send_all(f, "GET /echo HTTP/1.1\r\nX-Long: " + std::string(20000, 'a'));
  EXPECT_EQ(read_until(f, "").substr(0, 12), "HTTP/1.1 431");
  close(f);
}

TEST_F(HttpServerTest, APortIsNeverShared) {
  start();
  Server second;
  std::string error;
  EXPECT_FALSE(second.bind("127.0.0.1", port_, &error));
  EXPECT_NE(error, "");
  // The first server still answers every request.
  for (int i = 0; i < 20; ++i) EXPECT_NE(get(port_, "/echo").find("200 OK"), std::string::npos);
}

TEST(ViewerPort, APortInUseIsAClearErrorNamingIt) {
  PhoneSlot slot(Profile{}, PhoneOptions{});
  ViewerOptions first_options;
  first_options.port = 0;
  ViewerServer first(slot, first_options);
  std::string error;
  ASSERT_TRUE(first.start(&error)) << error;
  ViewerOptions second_options;
  // The first server's port was picked by the system, so the clash is certain without a fixed port
  // number.
  second_options.port = first.port();
  ViewerServer second(slot, second_options);
  EXPECT_FALSE(second.start(&error));
  EXPECT_NE(error.find("127.0.0.1:" + std::to_string(first.port())), std::string::npos) << error;
  EXPECT_NE(error.find("--port 0"), std::string::npos) << error;
}

TEST_F(HttpServerTest, HalfSentRequestsNeitherBlockOthersNorStay) {
  Limits limits;
  limits.per_client = 8;
  limits.request_time = 400ms;
  limits.workers = 2;
  start(limits);
  // More half-sent requests than a client may hold: the oldest make room.
  std::vector<int> slow;
  // With 8 places for 20 connections, the later ones get in only by pushing out older half-sent
  // ones.
  for (int i = 0; i < 20; ++i) {
    int fd = connect_to(port_);
    send_all(fd, "GET /echo HTTP/1.1\r\nHost:");
    slow.push_back(fd);
  }
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_NE(get(port_, "/echo?a=fast").find("a=fast"), std::string::npos);
  // 300 ms is below the 400 ms `request_time`, so the answer cannot have come from waiting for the
  // half-sent requests to expire.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 300ms);
  EXPECT_LE(server_->connections(), 8u);
  // A request that trickles in is cut off once its time is up, however
  // steadily it sends.
  int trickle = connect_to(port_);
  bool cut = false;
  for (int i = 0; i < 20 && !cut; ++i) {
    send_all(trickle, "X");
    // The 50 ms wait also paces the sender: up to 20 bytes over about a second, well past the 400
    // ms limit, which therefore must run from the first byte and not restart with each one.
    cut = closed_by_peer(trickle, 50ms);
  }
  EXPECT_TRUE(cut);
  close(trickle);
  for (int fd : slow) {
    EXPECT_TRUE(closed_by_peer(fd, 1000ms));
    close(fd);
  }
}

TEST_F(HttpServerTest, SlowHandlersDoNotHoldTheLoop) {
  Limits limits;
  limits.workers = 2;
  start(limits);
  std::vector<std::thread> slow;
  for (int i = 0; i < 2; ++i) slow.emplace_back([this] { get(port_, "/slow"); });
  // Gives both requests time to reach their handlers.
  std::this_thread::sleep_for(50ms);
  // Both workers are busy; streams are served by the loop all the same.
  int fd = connect_to(port_);
  send_all(fd, "GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
  // 50 ms of sleep plus at most 200 ms here ends before the 300 ms handlers do, so a head that
  // arrives cannot have waited for a free worker.
  std::string head = read_until(fd, "\r\n\r\n", 200ms);
  EXPECT_NE(head.find("Content-Type: text/event-stream"), std::string::npos) << head;
  close(fd);
  for (auto& t : slow) t.join();
}

TEST_F(HttpServerTest, StreamsCarryWhatTheirSourceQueuesAndAreBounded) {
  Limits limits;
  limits.max_streams = 3;
  start(limits);
  int fd = connect_to(port_);
  send_all(fd, "GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string head = read_until(fd, "\r\n\r\n");
  EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("X-Test: 1"), std::string::npos);
  // Keeps the first stream's source, since the streams opened below overwrite `last_source_`.
  std::shared_ptr<TestSource> source = last_source_;
  ASSERT_TRUE(source);
  source->push("data: one\n\n");
  EXPECT_EQ(read_until(fd, "one\n\n"), "data: one\n\n");
  // A large burst arrives whole, in order.
  std::string burst;
  // About 249 KB, far more than one 4096-byte read; comparing the whole text shows any loss,
  // repeat or reordering.
  for (int i = 0; i < 20000; ++i) burst += "data: " + std::to_string(i) + "\n\n";
  source->push(burst);
  EXPECT_EQ(read_until(fd, "data: 19999\n\n", 5000ms), burst);

  std::vector<int> more;
  // Two more streams beside the first fill `max_streams`, so the next one must be refused.
  for (int i = 0; i < 2; ++i) {
    more.push_back(connect_to(port_));
    send_all(more.back(), "GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(read_until(more.back(), "\r\n\r\n").find("200 OK"), std::string::npos);
  }
  int over = connect_to(port_);
  send_all(over, "GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(read_until(over, "").substr(0, 12), "HTTP/1.1 503");
  close(over);
  EXPECT_EQ(server_->streams(), 3u);

  // The page going away tells the source; the source ending closes the page's stream.
  close(fd);
  // The server notices the close on its own thread, so the flag is polled for up to about a
  // second.
  for (int i = 0; i < 100 && !source->gone_; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(source->gone_);
  // `last_source_` must still belong to the last accepted stream, so this relies on the refused
  // request not having reached the route's handler.
  last_source_->push("data: last\n\n", true);
  EXPECT_NE(read_until(more.back(), "").find("data: last"), std::string::npos);
  // Reading again after the end of the stream reports the end again, so this holds even though the
  // read above has already met it.
  EXPECT_TRUE(closed_by_peer(more.back(), 1000ms));
  for (int m : more) close(m);
  // A route that declines answers as an ordinary request.
  sources_ok_ = false;
  EXPECT_EQ(get(port_, "/stream").substr(0, 12), "HTTP/1.1 500");
}

}  // namespace
}  // namespace vphone::http
