// liblog for the virtual phone: each line goes as one datagram to the log
// daemon (see wire.h). When no daemon listens (a unit test run on the
// workstation), the line is written to standard error in logcat's
// threadtime layout so that it is not lost.
#include <android/log.h>

#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "wire.h"

namespace {

// Held through sending, reconnecting and the standard error fallback, so no thread closes g_log_fd
// while another is sending on it.
std::mutex g_log_mutex;
int g_log_fd = -1;

// Gives -1 when nobody is bound at the path; the caller stores that in g_log_fd, so the next line
// logged tries to connect again.
int connect_daemon() {
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", vphone_wire::kLogWriterSocket);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

char priority_letter(int prio) {
  // Indexed by priority: 4 (info) gives 'I'. Priorities 0 and 1 have no letter of their own and
  // give '?', as do values outside the table.
  static const char letters[] = "??VDIWEFS";
  return (prio >= 0 && prio <= ANDROID_LOG_SILENT) ? letters[prio] : '?';
}

}  // namespace

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
  // A caller may log before it looks at errno, so the value is put back at the end whatever the
  // socket calls here do to it.
  int saved_errno = errno;
  if (tag == nullptr) tag = "";

  char packet[sizeof(vphone_wire::LogHeader) + vphone_wire::kLogMaxPayload];
  auto* header = reinterpret_cast<vphone_wire::LogHeader*>(packet);
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  *header = vphone_wire::LogHeader{vphone_wire::kLogMagic,
                                   static_cast<int32_t>(getpid()),
                                   static_cast<int32_t>(syscall(SYS_gettid)),
                                   prio,
                                   static_cast<int64_t>(now.tv_sec),
                                   static_cast<int32_t>(now.tv_nsec),
                                   0};
  char* payload = packet + sizeof *header;
  // At most 4068 / 4 = 1017 bytes of the tag are kept, which leaves the message at least 4068 -
  // 1017 - 1 = 3050 bytes, terminator included.
  size_t tag_len = strnlen(tag, vphone_wire::kLogMaxPayload / 4);
  std::memcpy(payload, tag, tag_len);
  payload[tag_len] = '\0';
  char* text = payload + tag_len + 1;
  size_t room = vphone_wire::kLogMaxPayload - tag_len - 1;

  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(text, room, fmt, ap);
  va_end(ap);
  if (n < 0) n = 0;
  // vsnprintf returns the length the whole message would have had, so a cut message counts only
  // the room - 1 characters stored.
  size_t text_len = static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room - 1;

  int result;
  {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    if (g_log_fd < 0) g_log_fd = connect_daemon();
    ssize_t sent = -1;
    size_t length = sizeof *header + tag_len + 1 + text_len;
    if (g_log_fd >= 0) {
      sent = send(g_log_fd, packet, length, MSG_NOSIGNAL);
      // The daemon at the other end has gone, perhaps to be restarted, and the old socket stays
      // tied to it. One new connection and one more send are tried before falling back.
      if (sent < 0 && (errno == ECONNREFUSED || errno == ENOTCONN)) {
        close(g_log_fd);
        g_log_fd = connect_daemon();
        if (g_log_fd >= 0) sent = send(g_log_fd, packet, length, MSG_NOSIGNAL);
      }
    }
    if (sent < 0) {
      // No daemon: keep the line on standard error.
      struct tm tm_now{};
      localtime_r(&now.tv_sec, &tm_now);
      while (text_len > 0 && text[text_len - 1] == '\n') --text_len;
      // The format ends the line itself, which is why trailing newlines were dropped from text_len
      // first.
      std::fprintf(stderr, "%02d-%02d %02d:%02d:%02d.%03ld %5d %5d %c %-8s: %.*s\n",
                   tm_now.tm_mon + 1, tm_now.tm_mday, tm_now.tm_hour, tm_now.tm_min,
                   tm_now.tm_sec, now.tv_nsec / 1000000, header->pid, header->tid,
                   priority_letter(prio), tag, static_cast<int>(text_len), text);
      result = static_cast<int>(text_len);
    } else {
      result = static_cast<int>(sent);
    }
  }
  errno = saved_errno;
  return result;
}
