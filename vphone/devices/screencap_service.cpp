/*
 * Answers one screen capture per connection on a stream socket. attach() binds the socket and
 * starts the thread that runs serve(), which takes clients one after another, reads a request
 * line, gets the picture from capture() and sends it behind an "ok SIZE" line, or sends an "error"
 * line instead. detach() writes to the eventfd that serve() polls beside the socket, joins the
 * thread and only then closes both descriptors, so the thread never polls a closed one.
 */
#include "screencap_service.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "display_device.h"
#include "screen_text.h"
#include "wire.h"

namespace vphone {

namespace {

// Limits each one-byte recv in serve(), not the whole request. Keep it in whole seconds: serve()
// divides by 1000, so 1500 would act as 1 s and 999 as 0, which means no limit.
constexpr int kRequestTimeoutMs = 2000;

bool send_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL turns a client that has hung up into a false return; without it SIGPIPE could
    // end the whole process.
    ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Low byte first on any host: 720 (0x2d0) is appended as d0 02 00 00.
void put_word(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

ScreenCapture::~ScreenCapture() { detach(); }

bool ScreenCapture::attach(PhoneContext& phone, std::string* error) {
  listen_fd_ = phone.root.bind_socket(vphone_wire::kScreencapSocket, SOCK_STREAM, 0666, error);
  if (listen_fd_ < 0) return false;
  wake_fd_ = eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this] { serve(); });
  return true;
}

void ScreenCapture::detach() {
  if (wake_fd_ >= 0) {
    uint64_t one = 1;
    if (write(wake_fd_, &one, sizeof one) < 0) {
    }
  }
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) close(listen_fd_);
  if (wake_fd_ >= 0) close(wake_fd_);
  listen_fd_ = wake_fd_ = -1;
}

bool ScreenCapture::capture(const std::string& request, std::string* bytes, std::string* error) {
  if (request != "png" && request != "raw") {
    *error = "unknown request";
    return false;
  }
  if (display_ == nullptr) {
    *error = "the phone has no display";
    return false;
  }
  ScreenImage image = display_->screen().capture();
  if (image.width <= 0 || image.height <= 0) {
    *error = "nothing is shown on the screen yet";
    return false;
  }
  if (image.blank) std::fill(image.rgb.begin(), image.rgb.end(), 0);
  if (request == "png") return screen_png(image, bytes, error);
  bytes->clear();
  bytes->reserve(12 + image.rgb.size() / 3 * 4);
  put_word(bytes, static_cast<uint32_t>(image.width));
  put_word(bytes, static_cast<uint32_t>(image.height));
  put_word(bytes, 1);  // RGBA_8888
  for (size_t i = 0; i + 2 < image.rgb.size(); i += 3) {
    bytes->append(reinterpret_cast<const char*>(&image.rgb[i]), 3);
    bytes->push_back(static_cast<char>(0xff));
  }
  return true;
}

void ScreenCapture::serve() {
  for (;;) {
    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    // After EINTR both revents are still 0, so the loop simply polls again.
    if (fds[0].revents) return;
    if (!(fds[1].revents & POLLIN)) continue;
    int c = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    timeval tv{kRequestTimeoutMs / 1000, 0};
    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string request;
    // The request ends at a newline, at 16 characters, at a timeout or when the client stops
    // sending, so "png" without a newline is served too.
    char ch;
    while (request.size() < 16 && recv(c, &ch, 1, 0) == 1 && ch != '\n') request.push_back(ch);
    std::string bytes, error;
    if (capture(request, &bytes, &error)) {
      send_all(c, "ok " + std::to_string(bytes.size()) + "\n") && send_all(c, bytes);
    } else {
      send_all(c, "error " + error + "\n");
    }
    close(c);
  }
}

}  // namespace vphone
