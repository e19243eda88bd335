/*
 * Carries one request to a local service over a new stream connection and reads back either one
 * line or a list closed by an empty line. Both calls share the connecting and sending step, then
 * read until the reply's own end mark and close the socket. The end mark decides success: if the
 * stream ends or fails before it, the result is -1 with EPROTO, even when some text has arrived.
 * There is no timeout, so a silent service blocks the caller.
 */
#include "service_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vphone_client {

namespace {

// Connects to the stream socket at `path` and sends `request` whole: the
// socket, or -1 with errno set.
int send_request(const char* path, const char* request) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // close may change errno, and the caller needs the reason connect failed.
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  size_t len = std::strlen(request);
  size_t sent = 0;
  while (sent < len) {
    // A stream may take only part of the request, so the loop goes on from `sent`. MSG_NOSIGNAL
    // turns a closed peer into an error instead of a SIGPIPE that could end the process.
    ssize_t n = send(fd, request + sent, len - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int saved = errno;
      close(fd);
      errno = saved;
      return -1;
    }
    sent += static_cast<size_t>(n);
  }
  return fd;
}

}  // namespace

int request_line(const char* path, const char* request, char* reply, size_t reply_size) {
  if (reply_size == 0) {
    errno = EINVAL;
    return -1;
  }
  reply[0] = '\0';
  int fd = send_request(path, request);
  if (fd < 0) return -1;
  size_t got = 0;
  bool line_done = false;
  char c;
  while (!line_done) {
    ssize_t n = recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Reading goes on to the newline even when `reply` is full, so a cut line still counts as a
    // success.
    if (c == '\n') {
      line_done = true;
    } else if (got + 1 < reply_size) {
      reply[got++] = c;
    }
  }
  close(fd);
  reply[got] = '\0';
  if (!line_done) {
    errno = EPROTO;
    return -1;
  }
  return static_cast<int>(got);
}

int request_lines(const char* path, const char* request, void (*line)(const char* text, void* cookie),
                  void* cookie) {
  int fd = send_request(path, request);
  if (fd < 0) return -1;
  // `text` and `got` outlive each recv, because a line may be split across two of them.
  char text[256];
  size_t got = 0;
  int lines = 0;
  bool ended = false;
  char buf[4096];
  while (!ended) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n && !ended; ++i) {
      if (buf[i] != '\n') {
        if (got + 1 < sizeof text) text[got++] = buf[i];
        continue;
      }
      text[got] = '\0';
      // For "a 1\nb 2\n\n" the callback runs twice, the empty line ends the loop and the result is
      // 2.
      if (got == 0) {
        ended = true;
      } else {
        // `text` is reused for the next line, so the callback must copy what it wants to keep.
        line(text, cookie);
        ++lines;
      }
      got = 0;
    }
  }
  close(fd);
  if (!ended) {
    errno = EPROTO;
    return -1;
  }
  return lines;
}

}  // namespace vphone_client
