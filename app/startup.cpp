// The start-up steps before the screen and after it: the kernel command
// line's "modem=" parameter, the wait for the modem control service when
// the modem starts powered down ("modem=shutdown"), and the two modem
// readback ports with their reader threads.
//
// The modem control service is trusted only when its socket belongs to
// root, system, radio or the program's own user: any other process could
// bind the abstract name first and release the start-up at will.
#include <cutils/properties.h>
#include <cutils/sockets.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/app.h"
#include "base/log.h"
#include "modem/modem.h"

int control_fd = -1;

// The command line, then the modem control receive buffer.
static char cmdline_buffer[kCmdlineSize];

// Paths and descriptors of the readback ports; each reader thread holds a
// pointer to its descriptor for the life of the program.
static char tel_autofeedback_port[2][64];
static int readback_fd[2] = {-1, -1};

enum : int {
  kSitePeerCredentials = 1101,
  kSiteReadbackOpen = 1102,
  kSiteReadbackThread = 1103,
};

// Bytes read from the modem control socket at a time.
constexpr int kControlReadSize = 128;

char* cmdline_modem_value(char* text) {
  char* at = std::strstr(text, "modem=");
  if (at == nullptr) return nullptr;
  char* value = at + std::strlen("modem=");
  // The value is one word: a blank or the line end after the last
  // parameter ends it.
  char* end = value + std::strcspn(value, " \t\r\n");
  *end = '\0';
  return value;
}

void factrory_parse_cmdline() {
  std::memset(cmdline_buffer, 0, sizeof cmdline_buffer);
  int fd = open("/proc/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    FT_LOGD("/proc/cmdline open error");
    return;
  }
  ssize_t n = read(fd, cmdline_buffer, sizeof cmdline_buffer - 1);
  if (n < 1) {
    FT_LOGD("cmdline modem=NULL");
    close(fd);
    return;
  }
  cmdline_buffer[n] = '\0';
  FT_LOGD("cmdline %s", cmdline_buffer);
  char* value = cmdline_modem_value(cmdline_buffer);
  if (value == nullptr) {
    FT_LOGD("cmdline 'modem=' is not exist");
    close(fd);
    return;
  }
  FT_LOGD("cmdline len = %d, str=%s", static_cast<int>(std::strlen(value)), value);
  close(fd);
  if (std::strcmp(value, "shutdown") == 0) detect_modem_control();
}

bool control_peer_trusted(uid_t uid) {
  return uid == 0 || uid == 1000 || uid == 1001 || uid == getuid();
}

// Connects until a trusted peer accepts; returns the descriptor.
static int connect_control_socket() {
  FT_LOGD_AS("detect_modem_control", "try to connect socket %s...", kControlModemSocket);
  for (;;) {
    do {
      usleep(10 * 1000);
      control_fd = socket_local_client(kControlModemSocket, ANDROID_SOCKET_NAMESPACE_ABSTRACT,
                                       SOCK_STREAM);
      FT_LOGD_AS("detect_modem_control", "connect socket %s control_fd=%d", kControlModemSocket,
                 control_fd);
    } while (control_fd < 0);

    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(control_fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
      FT_LOGE_AS("detect_modem_control", kSitePeerCredentials,
                 "mmitest no credentials from socket %s", kControlModemSocket);
    } else if (!control_peer_trusted(peer.uid)) {
      errno = EPERM;
      FT_LOGE_AS("detect_modem_control", kSitePeerCredentials,
                 "mmitest socket %s served by uid %d pid %d, not trusted", kControlModemSocket,
                 static_cast<int>(peer.uid), static_cast<int>(peer.pid));
    } else {
      FT_LOGD_AS("detect_modem_control", "connect socket %s success", kControlModemSocket);
      return control_fd;
    }
    close(control_fd);
    control_fd = -1;
    // Whoever holds the name now may keep it for long: ask again at a
    // pace that does not flood the log.
    sleep(1);
  }
}

void detect_modem_control() {
  char* buf = cmdline_buffer;
  connect_control_socket();
  for (;;) {
    // One byte more than is read stays zero, so the text is always
    // terminated for the search and the log line.
    std::memset(buf, 0, kControlReadSize + 1);
    FT_LOGD("Monioring modem state on socket %s...", kControlModemSocket);
    ssize_t n;
    do {
      n = read(control_fd, buf, kControlReadSize);
      FT_LOGD("read %d from fd %d", static_cast<int>(n), control_fd);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      close(control_fd);
      control_fd = -1;
      connect_control_socket();
      continue;
    }
    FT_LOGD("read numRead=%d, buf=%s", static_cast<int>(n), buf);
    if (std::strstr(buf, "Modem Alive") != nullptr) {
      close(control_fd);
      control_fd = -1;
      return;
    }
  }
}

void test_tel_init() {
  char value[PROPERTY_VALUE_MAX];
  property_get("persist.modem.l.enable", value, "not_find");
  const bool lte = std::strcmp(value, "1") == 0;
  std::snprintf(tel_autofeedback_port[0], sizeof tel_autofeedback_port[0], "%s",
                lte ? "/dev/stty_lte0" : "/dev/stty_w0");
  std::snprintf(tel_autofeedback_port[1], sizeof tel_autofeedback_port[1], "%s",
                lte ? "/dev/stty_lte3" : "/dev/stty_w3");
  for (int n = 0; n < 2; ++n) {
    FT_LOGD("n=%d tel_autofeedback_port[%d] =%s", 2, n, tel_autofeedback_port[n]);
    readback_fd[n] = open(tel_autofeedback_port[n], O_RDWR | O_CLOEXEC);
    if (readback_fd[n] < 0) {
      FT_LOGE(kSiteReadbackOpen, "open readback channel %d faild", n);
      readback_fd[n] = -1;
    }
    pthread_t thread;
    int rc = pthread_create(&thread, nullptr, test_channel_init, &readback_fd[n]);
    if (rc != 0) {
      errno = rc;
      FT_LOGE(kSiteReadbackThread, "mmitest read %s thread start failed.",
              tel_autofeedback_port[n]);
    }
  }
}
