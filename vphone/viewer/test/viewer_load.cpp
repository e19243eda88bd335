// The viewer under load from other local processes: while 200 requests
// are kept half-sent (each reopened as soon as the server drops it), 80
// event streams are held open without being read and four clients fetch
// frames, state and files as fast as they can, a new page still loads
// (its files, the phone's description and the first events of its
// stream) within a second, every time (in the plain build).
//
//   viewer_load VPHONE STATE_DIR
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "http_probe.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace probe = vphone::probe;

constexpr int kHalfSent = 200;
constexpr int kStreams = 80;
constexpr int kGetters = 4;
constexpr int kPageLoads = 8;
// The sanitizer build sets a factor (see CMakeLists.txt): its code runs
// about ten times slower there.
#ifndef VIEWER_LOAD_BUDGET_FACTOR
#define VIEWER_LOAD_BUDGET_FACTOR 1
#endif
constexpr auto kPageBudget = 1000ms * VIEWER_LOAD_BUDGET_FACTOR;

long long ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// One page load as a browser makes it, each request on its own connection.
// Returns the time taken, or -1 ms with `why` set; `parts` gets each
// request's time, to show where a slow load spent it.
std::chrono::milliseconds load_page(int port, std::string* why, std::string* parts) {
  const Clock::time_point start = Clock::now();
  for (const char* target : {"/", "/viewer.css", "/viewer.js", "/api/info", "/api/results"}) {
    const Clock::time_point at = Clock::now();
    probe::Answer a = probe::get(port, target, 3000ms);
    *parts += std::string(" ") + target + " " + std::to_string(ms_since(at));
    if (a.status != 200) {
      *why = std::string(target) + " answered " + std::to_string(a.status);
      return -1ms;
    }
  }
  const Clock::time_point at = Clock::now();
  int fd = probe::connect_to(port);
  std::string got;
  bool ok = fd >= 0 &&
            probe::send_all(fd, "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n") &&
            probe::read_until(fd, "event: phone", &got, 3000ms);
  if (fd >= 0) close(fd);
  *parts += " /api/events " + std::to_string(ms_since(at));
  if (!ok) {
    *why = "the event stream did not start: " + got.substr(0, 200);
    return -1ms;
  }
  return std::chrono::milliseconds(ms_since(start));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: viewer_load VPHONE STATE_DIR\n");
    return 2;
  }
  probe::RunningPhone phone;
  std::string error;
  if (!probe::start_phone(argv[1], argv[2], &phone, 60s, &error)) {
    std::fprintf(stderr, "viewer_load: %s\n", error.c_str());
    return 1;
  }
  const int port = phone.port;
  const std::string half = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Slow: ";
  std::atomic<bool> done{false};
  std::atomic<long> gets{0};

  // Slow clients: a request head that never ends, reopened when dropped.
  std::thread slow([&] {
    std::vector<int> fds;
    while (!done) {
      for (int& fd : fds) {
        char b;
        ssize_t n = recv(fd, &b, 1, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN)) {
          close(fd);
          fd = -1;
        }
      }
      std::erase(fds, -1);
      while (static_cast<int>(fds.size()) < kHalfSent) {
        int fd = probe::connect_to(port);
        if (fd < 0) break;
        probe::send_all(fd, half);
        fds.push_back(fd);
      }
      std::this_thread::sleep_for(20ms);
    }
    for (int fd : fds) close(fd);
  });
  // Streams opened and never read.
  std::vector<int> streams;
  for (int i = 0; i < kStreams; ++i) {
    int fd = probe::connect_to(port);
    if (fd >= 0) probe::send_all(fd, "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
    streams.push_back(fd);
  }
  // Clients fetching as fast as they can.
  std::vector<std::thread> getters;
  for (int i = 0; i < kGetters; ++i) {
    getters.emplace_back([&, i] {
      const char* targets[] = {"/api/frame.png", "/api/state", "/viewer.js", "/api/screen/text"};
      while (!done) {
        probe::get(port, targets[i % 4], 3000ms);
        ++gets;
      }
    });
  }
  std::this_thread::sleep_for(1500ms);  // the loads settle in

  int failures = 0;
  long worst = 0;
  std::string worst_parts;
  for (int i = 0; i < kPageLoads; ++i) {
    std::string why, parts;
    auto took = load_page(port, &why, &parts);
    if (took.count() < 0) {
      std::fprintf(stderr, "viewer_load: page load %d failed: %s (ms:%s)\n", i + 1, why.c_str(), parts.c_str());
      ++failures;
    } else if (took > kPageBudget) {
      std::fprintf(stderr, "viewer_load: page load %d took %lld ms (ms:%s)\n", i + 1,
                   static_cast<long long>(took.count()), parts.c_str());
      ++failures;
    }
    if (took.count() > worst) {
      worst = static_cast<long>(took.count());
      worst_parts = parts;
    }
    std::this_thread::sleep_for(300ms);
  }
  done = true;
  slow.join();
  for (auto& t : getters) t.join();
  for (int fd : streams)
    if (fd >= 0) close(fd);
  std::printf("viewer_load: %d page loads under load, slowest %ld ms (ms:%s); %ld other requests answered meanwhile\n",
              kPageLoads, worst, worst_parts.c_str(), gets.load());
  std::printf("viewer_load: vphone's memory after the load: %ld kB\n", probe::rss_kb(phone.pid));
  probe::stop_phone(&phone);
  if (failures) {
    std::fprintf(stderr, "viewer_load: %d of %d page loads failed or took longer than %lld ms\n", failures,
                 kPageLoads, static_cast<long long>(kPageBudget.count()));
    return 1;
  }
  return 0;
}
