// bridge_probe: stands in for the phone's program in bridge_test. Run with
// libvphone-preload.so loaded, it opens the test's device nodes and does
// what the program would, printing one "name values..." line per step for
// the test to check. Commands:
//   calls NODE LONG_NODE FILE STALE_NODE   ioctl, mmap, dup, plain files
//   streams NODE                           two openers, O_NONBLOCK, a stream
//                                          read while other threads ioctl
//   removal NODE                           the node goes while it is open
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "bridge_probe.h"

extern "C" int __open_2(const char* path, int flags);
extern "C" int __openat_2(int dirfd, const char* path, int flags);

// errno after a call that returned `result`, 0 when it succeeded.
static int errno_after(long result) { return result < 0 ? errno : 0; }

static int exchange(int fd) {
  ProbeExchange x{};
  x.in = 21;
  return ioctl(fd, PROBE_IOC_EXCHANGE, &x) == 7 && x.out == 42 ? 7 : -1;
}

// Counts open descriptors numbered 100 and above, and those of them that
// a child would inherit.
static void count_high(int* high, int* inheritable) {
  *high = *inheritable = 0;
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(fds)) {
      int number = atoi(e->d_name);
      if (number < 100) continue;
      ++*high;
      if ((fcntl(number, F_GETFD) & FD_CLOEXEC) == 0) ++*inheritable;
    }
    closedir(fds);
  }
}

// The highest open descriptor from 100 up that is not in `known`.
static int new_high_fd(const bool* known, int size) {
  int found = -1;
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(fds)) {
      int number = atoi(e->d_name);
      if (number >= 100 && number < size && !known[number] && number > found) found = number;
    }
    closedir(fds);
  }
  return found;
}

// The size of this process's descriptor table (FDSize), -1 if unknown.
static int descriptor_table_size() {
  FILE* f = fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  int size = -1;
  while (fgets(line, sizeof line, f)) {
    if (strncmp(line, "FDSize:", 7) == 0) size = atoi(line + 7);
  }
  fclose(f);
  return size;
}

static int calls(const char* node, const char* long_node, const char* file, const char* stale) {
  const int table_at_start = descriptor_table_size();
  int high_before = 0, inheritable_high_before = 0;
  count_high(&high_before, &inheritable_high_before);
  static bool known[1 << 16];
  for (int i = 100; i < (1 << 16); ++i) known[i] = fcntl(i, F_GETFD) >= 0;
  printf("preload_env %s\n", getenv("LD_PRELOAD") ? "set" : "unset");

  int fd = open(node, O_RDWR | O_CLOEXEC);
  printf("open %d\n", fd >= 0 ? 0 : errno);
  printf("cloexec %d\n", (fcntl(fd, F_GETFD) & FD_CLOEXEC) ? 1 : 0);

  ProbeExchange x{};
  x.in = 21;
  strcpy(x.text, "ping");
  int rc = ioctl(fd, PROBE_IOC_EXCHANGE, &x);
  printf("exchange %d %d %s\n", rc, x.out, x.text);

  int given = -1;
  rc = ioctl(fd, PROBE_IOC_GET_FD, &given);
  char buffer[64] = {};
  ssize_t n = given >= 0 ? read(given, buffer, sizeof buffer - 1) : -1;
  printf("get_fd %d %s\n", rc, n > 0 ? buffer : "(nothing)");
  printf("get_fd_cloexec %d\n", (fcntl(given, F_GETFD) & FD_CLOEXEC) ? 1 : 0);
  close(given);

  // The model reads and writes memory the kernel would refuse to copy.
  void* read_only = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  int32_t writable = 5;
  const int unmapped = ioctl(fd, PROBE_IOC_TOUCH, reinterpret_cast<void*>(8));
  const int unmapped_errno = errno_after(unmapped);
  const int refused = ioctl(fd, PROBE_IOC_TOUCH, read_only);
  const int refused_errno = errno_after(refused);
  printf("touch %d/%d %d/%d %d\n", unmapped, unmapped_errno, refused, refused_errno,
         ioctl(fd, PROBE_IOC_TOUCH, &writable));
  printf("touched %d\n", writable);
  // A descriptor handed out by a call whose write then fails is not the
  // program's: the next free number is the same before and after.
  int free_before = open("/dev/null", O_RDONLY);
  close(free_before);
  rc = ioctl(fd, PROBE_IOC_GET_FD, read_only);
  const int get_fd_errno = errno_after(rc);
  int free_after = open("/dev/null", O_RDONLY);
  close(free_after);
  printf("get_fd_read_only %d %d %s\n", rc, get_fd_errno, free_before == free_after ? "no_leak" : "leak");
  int32_t pair[2] = {3, 4};
  rc = ioctl(fd, PROBE_IOC_REREAD, pair);
  printf("reread %d %d %d\n", rc, pair[0], pair[1]);
  printf("after_faults %d\n", exchange(fd));

  // The program cannot close the control channel by accident, and a dup2
  // onto its number moves it out of the way.
  int hidden = new_high_fd(known, 1 << 16);
  // The preload grew the table to hold the hidden channels when it was
  // loaded, before the program had threads.
  printf("table_grown %d\n", hidden >= 0 && table_at_start > hidden ? 1 : 0);
  int closed = close(hidden);
  printf("close_hidden %d %d %d\n", closed, errno_after(closed), exchange(fd));
  int onto = dup2(1, hidden);
  printf("dup2_hidden %d %d\n", onto == hidden ? 1 : 0, exchange(fd));
  close(hidden);

  // A failed ioctl leaves no descriptor behind: the next free number is
  // the same before and after.
  int before = open("/dev/null", O_RDONLY);
  close(before);
  rc = ioctl(fd, PROBE_IOC_GIVE_AND_FAIL, 0);
  int after = open("/dev/null", O_RDONLY);
  close(after);
  printf("give_and_fail %d %d %s\n", rc, errno_after(rc), before == after ? "no_leak" : "leak");

  rc = ioctl(fd, PROBE_IOC_UNKNOWN, 0);
  printf("unknown %d %d\n", rc, errno_after(rc));

  // Shared memory both ways: the model wrote the first page before the
  // mapping, the probe writes the second, which a mapping at offset 4096
  // shows again.
  char* map = static_cast<char*>(mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  printf("mmap_read %s\n", map == MAP_FAILED ? "(failed)" : map);
  if (map != MAP_FAILED) strcpy(map + 4096, "probe wrote");
  char* second =
      static_cast<char*>(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 4096));
  printf("mmap_offset %s\n", second == MAP_FAILED ? "(failed)" : second);
  void* too_far = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 1 << 20);
  printf("mmap_refused %d\n", too_far == MAP_FAILED ? errno : 0);

  // Duplicates keep the connection, also once the original is closed.
  int d = dup(fd);
  close(fd);
  int d2 = dup2(d, 50);
  int d3 = fcntl(d, F_DUPFD_CLOEXEC, 60);
  printf("dup %d %d %d\n", exchange(d), exchange(d2), exchange(d3));
  printf("write %zd\n", write(d, "hello", 5));
  close(d2);
  close(d3);

  int fortified = __open_2(node, O_RDWR);
  printf("open_2 %d\n", exchange(fortified));
  std::string copy = node;
  int dir = open(dirname(copy.data()), O_RDONLY | O_DIRECTORY);
  copy = node;
  std::string name = basename(copy.data());
  int relative = openat(dir, name.c_str(), O_RDWR);
  int relative2 = __openat_2(dir, name.c_str(), O_RDWR);
  printf("openat %d %d\n", exchange(relative), exchange(relative2));
  int far = open(long_node, O_RDWR);
  printf("long %d\n", exchange(far));

  // Everything else is the kernel's.
  int plain = open(file, O_RDONLY);
  memset(buffer, 0, sizeof buffer);
  n = read(plain, buffer, sizeof buffer - 1);
  printf("file %s\n", n > 0 ? buffer : "(nothing)");
  rc = ioctl(plain, PROBE_IOC_EXCHANGE, &x);
  printf("file_ioctl %d %d\n", rc, errno_after(rc));
  rc = open("/nonexistent/node", O_RDONLY);
  printf("missing %d %d\n", rc, errno_after(rc));
  rc = open(stale, O_RDWR);
  printf("stale %d %d\n", rc, errno_after(rc));
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return 1;
  if (write(pipe_fds[1], "abc", 3) != 3) return 1;
  int queued = -1;
  ioctl(pipe_fds[0], FIONREAD, &queued);
  printf("fionread %d\n", queued);

  // The control channels are out of sight: high and close-on-exec.
  int high_after = 0, inheritable_high_after = 0;
  count_high(&high_after, &inheritable_high_after);
  printf("hidden %s\n", high_after > high_before ? "high" : "none");
  printf("inheritable_high %d\n", inheritable_high_after - inheritable_high_before);
  return 0;
}

struct Hammer {
  int fd;
  int ok;
};

static void* hammer(void* arg) {
  Hammer* h = static_cast<Hammer*>(arg);
  for (int i = 0; i < 200; ++i) h->ok += exchange(h->fd) == 7;
  return nullptr;
}

static int streams(const char* node) {
  int first = open(node, O_RDWR);
  int second = open(node, O_RDONLY | O_NONBLOCK);
  printf("ids %d %d\n", ioctl(first, PROBE_IOC_ID), ioctl(second, PROBE_IOC_ID));
  char byte;
  ssize_t got = read(second, &byte, 1);
  printf("nonblock_read %zd %d\n", got, errno_after(got));
  printf("nonblock_flag %d\n", (fcntl(second, F_GETFL) & O_NONBLOCK) ? 1 : 0);

  // The test streams records on `first` once it has seen "ids"; two threads
  // ioctl on the same descriptor meanwhile.
  Hammer hammers[2] = {{first, 0}, {first, 0}};
  pthread_t threads[2];
  for (int i = 0; i < 2; ++i) pthread_create(&threads[i], nullptr, hammer, &hammers[i]);
  ProbeRecord records[50];
  uint64_t expected = 0;
  bool whole = true, ordered = true;
  while (expected < kProbeRecords) {
    ssize_t n = read(first, records, sizeof records);
    if (n <= 0) break;
    if (n % sizeof(ProbeRecord) != 0) whole = false;
    for (size_t i = 0; i < static_cast<size_t>(n) / sizeof(ProbeRecord); ++i) {
      if (records[i].seq != expected || records[i].check != expected * 3 + 1) ordered = false;
      ++expected;
    }
  }
  for (int i = 0; i < 2; ++i) pthread_join(threads[i], nullptr);
  printf("stream %llu %s %s\n", static_cast<unsigned long long>(expected),
         whole ? "whole" : "split", ordered ? "ordered" : "disordered");
  printf("hammer %d\n", hammers[0].ok + hammers[1].ok);

  close(second);
  printf("closed_second\n");
  char reply[8] = {};
  ssize_t n = read(first, reply, sizeof reply - 1);
  printf("after_close %zd %s\n", n, reply);
  return 0;
}

static int removal(const char* node) {
  int fd = open(node, O_RDWR);
  printf("opened %d\n", fd >= 0 ? 0 : errno);
  char byte;
  printf("eof %zd\n", read(fd, &byte, 1));
  int x = 0;
  int rc = ioctl(fd, PROBE_IOC_TOUCH, &x);
  printf("ioctl_after %d %d\n", rc, errno_after(rc));
  rc = open(node, O_RDWR);
  printf("reopen %d %d\n", rc, errno_after(rc));
  return 0;
}

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "calls" && argc == 6) return calls(argv[2], argv[3], argv[4], argv[5]);
  if (command == "streams" && argc == 3) return streams(argv[2]);
  if (command == "removal" && argc == 3) return removal(argv[2]);
  fprintf(stderr, "usage: bridge_probe calls|streams|removal ...\n");
  return 2;
}
