// The phone's /system/bin/logcat: asks the log daemon for the lines of the
// current boot and prints them (threadtime layout unless -v says brief or
// time), then (unless -d) goes on printing new lines as they come for as
// long as it runs. Filter rules (TAG:P, *:S; -s makes every other tag
// silent) choose the lines; without any, ANDROID_LOG_TAGS holds them, as
// the debug bridge's client passes them. -c clears what readers see.
//
//   logcat [-c] [-d] [-s] [-v brief|time|threadtime] [-f FILE] [TAG[:P]...]
//
// -f appends to FILE, creating it (mode 0600) when missing, as the phone's
// logcat does; a file the caller prepared keeps its mode and contents.
// Exit status: 0 after a dump; 1 when the daemon cannot be reached, the
// file cannot be opened or written, or the daemon goes away while
// following; 2 for a bad command line or filter rule.
#include <fcntl.h>
#include <getopt.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "log_daemon.h"
#include "wire.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: logcat [-c] [-d] [-s] [-v brief|time|threadtime] [-f FILE] [TAG[:V|D|I|W|E|F|S]...]\n");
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
  vphone::LogFormat format = vphone::LogFormat::kThreadtime;
  bool clear = false;
  bool silent_default = false;
  int opt;
  while ((opt = getopt_long(argc, argv, "v:f:dcs", kLongOptions, nullptr)) != -1) {
    switch (opt) {
      case 'v':
        if (std::strcmp(optarg, "threadtime") == 0) {
          format = vphone::LogFormat::kThreadtime;
        } else if (std::strcmp(optarg, "brief") == 0) {
          format = vphone::LogFormat::kBrief;
        } else if (std::strcmp(optarg, "time") == 0) {
          format = vphone::LogFormat::kTime;
        } else {
          std::fprintf(stderr, "logcat: unsupported format '%s' (brief, time or threadtime)\n", optarg);
          return 2;
        }
        break;
      case 'c':
        clear = true;
        break;
      case 's':
        silent_default = true;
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
  vphone::LogFilter filter;
  std::string filter_error;
  if (silent_default) filter.add("*:S", &filter_error);
  std::vector<std::string> rules(argv + optind, argv + argc);
  if (rules.empty()) {
    // The client's ANDROID_LOG_TAGS: rules separated by blanks.
    const char* tags = getenv("ANDROID_LOG_TAGS");
    std::string text = tags ? tags : "";
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find_first_of(" \t", at);
      if (end == std::string::npos) end = text.size();
      if (end > at) rules.push_back(text.substr(at, end - at));
      at = end + 1;
    }
  }
  for (const std::string& rule : rules) {
    if (!filter.add(rule, &filter_error)) {
      std::fprintf(stderr, "logcat: %s\n", filter_error.c_str());
      return 2;
    }
  }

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
  std::string request = clear ? "clear\n" : dump ? "dump\n" : "follow\n";
  if (!write_all(fd, request)) {
    std::fprintf(stderr, "logcat: cannot talk to the log daemon: %s\n", std::strerror(errno));
    return 1;
  }

  if (clear) {
    char byte;
    while (read(fd, &byte, 1) > 0) {
    }
    return 0;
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
    if (!filter.shows(line)) continue;
    if (!write_all(out, vphone::format_log_line(line, format))) {
      std::fprintf(stderr, "logcat: write failed: %s\n", std::strerror(errno));
      return 1;
    }
  }
}
