// The legacy WiFi library for the virtual phone: driver and daemon control
// through the WiFi chip's service line (wire.h), and the supplicant's
// control interface as two connections, one for commands and one attached
// for events, as the platform's library keeps them.
#include <fcntl.h>
#include <hardware_legacy/wifi.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "service_client.h"
#include "wire.h"

namespace {

constexpr int kReplyTimeoutMs = 10 * 1000;
constexpr char kClosedEvent[] = "IFNAME=wlan0 CTRL-EVENT-TERMINATING - connection closed";

std::mutex conn_mutex;
int command_fd = -1;
int monitor_fd = -1;

int errno_of(const char* reply) {
  static const std::pair<const char*, int> kNames[] = {
      {"error ENODEV", ENODEV}, {"error ENOENT", ENOENT}, {"error EIO", EIO}};
  for (const auto& [name, value] : kNames) {
    if (std::strcmp(reply, name) == 0) return value;
  }
  return EIO;
}

// One line to the chip's service: 0 when it answers "ok".
int wlan_request(const char* request) {
  char reply[64];
  if (vphone_client::request_line(vphone_wire::kWlanSocket, request, reply, sizeof reply) < 0) {
    return -1;
  }
  if (std::strcmp(reply, "ok") == 0) return 0;
  errno = errno_of(reply);
  return -1;
}

int open_control() {
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", vphone_wire::kSupplicantSocket);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

// Sends `command` on `fd` and receives one reply message into `reply`.
int exchange(int fd, const char* command, char* reply, size_t* reply_len) {
  if (send(fd, command, std::strlen(command), MSG_NOSIGNAL) < 0) return -1;
  pollfd p{fd, POLLIN, 0};
  int n = poll(&p, 1, kReplyTimeoutMs);
  if (n <= 0) {
    if (n == 0) errno = ETIMEDOUT;
    return -1;
  }
  ssize_t got = recv(fd, reply, *reply_len, 0);
  if (got <= 0) {
    if (got == 0) errno = ECONNRESET;
    return -1;
  }
  *reply_len = static_cast<size_t>(got);
  return 0;
}

// Takes a duplicate of one connection under the lock, so that a close
// from another thread never leaves the caller on a reused descriptor.
int dup_of(const int& fd) {
  std::lock_guard<std::mutex> lock(conn_mutex);
  return fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

}  // namespace

extern "C" int wifi_load_driver(void) { return wlan_request("driver load\n"); }

extern "C" int wifi_unload_driver(void) { return wlan_request("driver unload\n"); }

extern "C" int is_wifi_driver_loaded(void) {
  char reply[64];
  if (vphone_client::request_line(vphone_wire::kWlanSocket, "driver status\n", reply,
                                  sizeof reply) < 0) {
    return 0;
  }
  return std::strcmp(reply, "loaded") == 0 ? 1 : 0;
}

extern "C" int wifi_start_supplicant(int p2p_supported) {
  (void)p2p_supported;
  return wlan_request("supplicant start\n");
}

extern "C" int wifi_stop_supplicant(int p2p_supported) {
  (void)p2p_supported;
  return wlan_request("supplicant stop\n");
}

extern "C" int wifi_connect_to_supplicant(void) {
  std::lock_guard<std::mutex> lock(conn_mutex);
  if (command_fd >= 0) return 0;
  int cmd = open_control();
  if (cmd < 0) return -1;
  int mon = open_control();
  if (mon < 0) {
    close(cmd);
    return -1;
  }
  char reply[16];
  size_t len = sizeof reply;
  if (exchange(mon, "ATTACH", reply, &len) != 0 || len < 2 || std::memcmp(reply, "OK", 2) != 0) {
    close(cmd);
    close(mon);
    errno = ECONNREFUSED;
    return -1;
  }
  command_fd = cmd;
  monitor_fd = mon;
  return 0;
}

extern "C" void wifi_close_supplicant_connection(void) {
  std::lock_guard<std::mutex> lock(conn_mutex);
  for (int* fd : {&command_fd, &monitor_fd}) {
    if (*fd < 0) continue;
    // Wakes a thread waiting on a duplicate of it.
    shutdown(*fd, SHUT_RDWR);
    close(*fd);
    *fd = -1;
  }
}

extern "C" int wifi_command(const char* command, char* reply, size_t* reply_len) {
  if (command == nullptr || reply == nullptr || reply_len == nullptr) {
    errno = EINVAL;
    return -1;
  }
  int fd = dup_of(command_fd);
  if (fd < 0) {
    errno = ENOTCONN;
    return -1;
  }
  int result = exchange(fd, command, reply, reply_len);
  int saved = errno;
  close(fd);
  errno = saved;
  return result;
}

extern "C" int wifi_wait_for_event(char* buf, size_t len) {
  if (buf == nullptr || len == 0) return 0;
  char event[4096];
  ssize_t got = -1;
  int fd = dup_of(monitor_fd);
  if (fd >= 0) {
    do {
      got = recv(fd, event, sizeof event - 1, 0);
    } while (got < 0 && errno == EINTR);
    close(fd);
  }
  if (got <= 0) {
    return std::snprintf(buf, len, "%s", kClosedEvent) < static_cast<int>(len)
               ? static_cast<int>(std::strlen(buf))
               : static_cast<int>(len - 1);
  }
  event[got] = '\0';
  // "IFNAME=wlan0 <3>CTRL-EVENT-..." or "<3>CTRL-EVENT-...": the level goes.
  char* text = event;
  char* level = text;
  if (std::strncmp(text, "IFNAME=", 7) == 0) {
    char* space = std::strchr(text, ' ');
    level = space ? space + 1 : text + got;
  }
  if (level[0] == '<') {
    char* close_angle = std::strchr(level, '>');
    if (close_angle) std::memmove(level, close_angle + 1, std::strlen(close_angle + 1) + 1);
  }
  size_t n = std::strlen(text);
  if (n > len - 1) n = len - 1;
  std::memcpy(buf, text, n);
  buf[n] = '\0';
  return static_cast<int>(n);
}
