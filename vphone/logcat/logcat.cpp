// The phone's /system/bin/logcat: asks the log daemon for the lines of the
// current boot and prints them in the threadtime layout, then (unless -d)
// goes on printing new lines as they come for as long as it runs.
//
//   logcat [-v threadtime] [-f FILE] [-d]
//
// -f appends to FILE, creating it (mode 0600) when missing, as the phone's
// logcat does; a file the caller prepared keeps its mode and contents.
// Exit status: 0 after a dump; 1 when the daemon cannot be reached, the
// file cannot be opened or written, or the daemon goes away while
// following; 2 for a bad command line.
#include <fcntl.h>
#include <getopt.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "log_daemon.h"
#include "wire.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: logcat [-v threadtime] [-f FILE] [-d]\n");
  return 2;
}

// Reads exactly `size` bytes; false at end of stream or on an error
// (`*clean_end` tells an end of stream before the first byte).
bool read_exact(int fd, char* data, size_t size, bool* clean_end) {
  size_t got = 0;
  *clean_end = false;
  while (got < size) {
    ssize_t n = read(fd, data + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 && got == 0) *clean_end = true;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

bool write_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

int connect_reader(const char* path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  const char* socket_path = vphone_wire::kLogReaderSocket;
  const char* file = nullptr;
  bool dump = false;

  // --socket is for vphone's own tests, which run a daemon elsewhere.
  static const option kLongOptions[] = {{"socket", required_argument, nullptr, 'S'},
                                        {nullptr, 0, nullptr, 0}};
  int opt;
  while ((opt = getopt_long(argc, argv, "v:f:d", kLongOptions, nullptr)) != -1) {
    switch (opt) {
      case 'v':
        if (std::strcmp(optarg, "threadtime") != 0) {
          std::fprintf(stderr, "logcat: unsupported format '%s' (only threadtime)\n", optarg);
          return 2;
        }
        break;
      case 'f':
        file = optarg;
        break;
      case 'd':
        dump = true;
        break;
      case 'S':
        socket_path = optarg;
        break;
      default:
        return usage();
    }
  }
  if (optind != argc) return usage();

  int out = STDOUT_FILENO;
  if (file != nullptr) {
    out = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (out < 0) {
      std::fprintf(stderr, "logcat: cannot open %s: %s\n", file, std::strerror(errno));
      return 1;
    }
  }

  int fd = connect_reader(socket_path);
  if (fd < 0) {
    std::fprintf(stderr, "logcat: cannot reach the log daemon at %s: %s\n", socket_path,
                 std::strerror(errno));
    return 1;
  }
  std::string request = dump ? "dump\n" : "follow\n";
  if (!write_all(fd, request)) {
    std::fprintf(stderr, "logcat: cannot talk to the log daemon: %s\n", std::strerror(errno));
    return 1;
  }

  constexpr uint32_t kMaxRecord = sizeof(vphone_wire::LogHeader) + vphone_wire::kLogMaxPayload;
  std::vector<char> record(kMaxRecord);
  for (;;) {
    uint32_t size = 0;
    bool clean_end = false;
    if (!read_exact(fd, reinterpret_cast<char*>(&size), sizeof size, &clean_end)) {
      if (clean_end && dump) return 0;
      std::fprintf(stderr, "logcat: the log daemon closed the connection\n");
      return 1;
    }
    vphone::LogLine line;
    if (size > kMaxRecord || !read_exact(fd, record.data(), size, &clean_end) ||
        !vphone::decode_log_record(record.data(), size, &line)) {
      std::fprintf(stderr, "logcat: bad record from the log daemon\n");
      return 1;
    }
    if (!write_all(out, vphone::format_threadtime(line))) {
      std::fprintf(stderr, "logcat: write failed: %s\n", std::strerror(errno));
      return 1;
    }
  }
}
