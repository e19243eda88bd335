// The phone's /system/bin/screencap: the presented frame, from the
// virtual phone's screen capture service (wire.h), to a file or to
// standard output.
//
//   screencap [-p] [FILE]
//
// -p, or a FILE ending in ".png", writes a PNG; otherwise the raw layout
// (width, height, format 1 as 32-bit little-endian words, then RGBA
// pixels). Exit status 0, or 1 with a message on standard error.
#include <fcntl.h>
#include <getopt.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "wire.h"

namespace {

int usage(FILE* to, int status) {
  std::fprintf(to, "usage: screencap [-hp] [FILE]\n"
                   "   -p: save the file as a PNG (also when FILE ends in .png)\n"
                   "with no FILE the picture goes to standard output\n");
  return status;
}

// write() may take less than it is given, so the loop goes on from the bytes already taken, and a
// call interrupted by a signal is tried again. A size of 0 succeeds without a call.
bool write_all(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool png = false;
  int opt;
  while ((opt = getopt(argc, argv, "hp")) != -1) {
    if (opt == 'p') {
      png = true;
    } else if (opt == 'h') {
      return usage(stdout, 0);
    } else {
      return usage(stderr, 1);
    }
  }
  // getopt leaves optind at the first argument that is not an option, so what remains is the FILE;
  // two of them are refused before the service is contacted.
  if (argc - optind > 1) return usage(stderr, 1);
  const char* file = optind < argc ? argv[optind] : nullptr;
  if (file != nullptr) {
    size_t n = std::strlen(file);
    // The length test keeps the pointer inside the string: "a.png" compares from offset 1, while
    // "png" is too short to compare. Case matters, so "A.PNG" stays raw unless -p is given.
    if (n >= 4 && std::strcmp(file + n - 4, ".png") == 0) png = true;
  }

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", vphone_wire::kScreencapSocket);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::fprintf(stderr, "screencap: cannot reach the display service: %s\n", std::strerror(errno));
    return 1;
  }
  const char* request = png ? "png\n" : "raw\n";
  if (!write_all(fd, request, std::strlen(request))) {
    std::fprintf(stderr, "screencap: cannot talk to the display service: %s\n", std::strerror(errno));
    return 1;
  }
  std::string line;
  // One byte at a time, so that no picture bytes are taken along with the answer line; they stay
  // in the socket for the copy loop. The 256 limit ends an answer that has no newline.
  char ch;
  while (line.size() < 256 && read(fd, &ch, 1) == 1 && ch != '\n') line.push_back(ch);
  if (line.rfind("ok ", 0) != 0) {
    std::fprintf(stderr, "screencap: %s\n", line.rfind("error ", 0) == 0 ? line.c_str() + 6 : "no answer from the display service");
    return 1;
  }
  char* end = nullptr;
  // The number starts after the three characters of "ok ": "ok 1024" gives 1024, while "ok 12x"
  // leaves end at the x and is refused.
  unsigned long long size = std::strtoull(line.c_str() + 3, &end, 10);
  if (*end != '\0') {
    std::fprintf(stderr, "screencap: a bad answer from the display service\n");
    return 1;
  }
  // The file is opened after the answer has been accepted, because O_TRUNC would otherwise empty
  // an existing picture when the service refuses.
  int out = STDOUT_FILENO;
  if (file != nullptr) {
    out = open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
      std::fprintf(stderr, "screencap: cannot open %s: %s\n", file, std::strerror(errno));
      return 1;
    }
  }
  char buf[65536];
  unsigned long long got = 0;
  while (got < size) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // An early end of the stream or a read error leaves got below size, which the check after the
    // loop turns into a failure.
    if (n <= 0) break;
    got += static_cast<unsigned long long>(n);
    if (!write_all(out, buf, static_cast<size_t>(n))) {
      std::fprintf(stderr, "screencap: write failed: %s\n", std::strerror(errno));
      return 1;
    }
  }
  if (got != size) {
    std::fprintf(stderr, "screencap: the picture was cut short\n");
    return 1;
  }
  // close() can be the first call to report a delayed write error, so its result counts too.
  if (file != nullptr && close(out) != 0) {
    std::fprintf(stderr, "screencap: cannot write %s: %s\n", file, std::strerror(errno));
    return 1;
  }
  return 0;
}
