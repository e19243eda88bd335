// vphone's memory over a long session (make soak): a page's event stream
// stays open while the hardware keys are pressed five times a second and
// the screen is fetched every second, as an engineer's page does, for 30
// minutes (--minutes N for another length). vphone's resident memory is
// printed at the start, at every tenth of the run and at the end, with
// the growth of the first and of the second half: a bounded vphone grows
// in the first half, as its bounded histories fill, and levels off in the
// second.
//
//   viewer_soak [--minutes N]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "http_probe.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace probe = vphone::probe;

}  // namespace

int main(int argc, char** argv) {
  double minutes = 30;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--minutes") == 0 && i + 1 < argc) {
      minutes = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: viewer_soak [--minutes N]\n");
      return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
    }
  }
  if (minutes <= 0) {
    std::fprintf(stderr, "viewer_soak: --minutes wants a positive number\n");
    return 2;
  }
  const std::string build = probe::own_dir() + "/..";
  probe::RunningPhone phone;
  std::string error;
  if (!probe::start_phone(build + "/bin/vphone", build + "/soak-state/viewer", &phone, 60s, &error)) {
    std::fprintf(stderr, "viewer_soak: %s\n", error.c_str());
    return 1;
  }
  // The page's stream, read as a browser reads it.
  int stream = probe::connect_to(phone.port);
  probe::send_all(stream, "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(phone.port) + "\r\n\r\n");
  std::thread reader([stream] {
    char buf[65536];
    while (read(stream, buf, sizeof buf) > 0) {
    }
  });

  const char* keys[] = {"volumedown", "volumeup", "volumedown", "back"};
  const auto length = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(minutes * 60));
  const Clock::time_point start = Clock::now();
  long first = probe::rss_kb(phone.pid);
  long middle = first;
  std::printf("viewer_soak: %.1f minutes of key presses and frame fetches\n", minutes);
  std::printf("viewer_soak: vphone's memory at the start: %ld kB\n", first);
  std::fflush(stdout);
  long presses = 0, frames = 0, refused = 0;
  int tenth = 1;
  for (Clock::time_point next = start; Clock::now() - start < length; next += 200ms) {
    std::this_thread::sleep_until(next);
    probe::Answer a = probe::request(phone.port, "POST", "/api/key", std::string("name=") + keys[presses % 4] +
                                     "&action=press", phone.token, 5000ms);
    // A key the phone's profile lacks is refused; the press still went
    // through the server.
    if (a.status != 200) ++refused;
    ++presses;
    if (presses % 5 == 0) {
      probe::get(phone.port, "/api/frame.png", 5000ms);
      ++frames;
    }
    if (Clock::now() - start >= length * tenth / 10 && tenth < 10) {
      long now = probe::rss_kb(phone.pid);
      if (tenth == 5) middle = now;
      std::printf("viewer_soak: %2d%%: %ld kB after %ld presses and %ld frames\n", tenth * 10, now, presses,
                  frames);
      std::fflush(stdout);
      ++tenth;
    }
  }
  long last = probe::rss_kb(phone.pid);
  std::printf("viewer_soak: vphone's memory at the start %ld kB, in the middle %ld kB, at the end %ld kB\n", first,
              middle, last);
  std::printf("viewer_soak: first half %+ld kB, second half %+ld kB (%ld presses, %ld refused, %ld frames)\n",
              middle - first, last - middle, presses, refused, frames);
  probe::stop_phone(&phone);
  reader.join();
  close(stream);
  return 0;
}
