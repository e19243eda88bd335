// libvphone-preload.so: the program's side of the device bridge, loaded
// into the phone's program only (LD_PRELOAD). A device node that needs
// ioctls is a Unix socket served by vphone; opening one fails with ENXIO in
// the kernel, so after such a failure this library checks for a socket and
// connects to it instead (protocol.h has the handshake). The descriptor the
// program gets is the connected data socket, so read, write, poll, select
// and O_NONBLOCK are the kernel's own. ioctl and mmap on it go over the
// connection's control channel, a socket kept at a high, close-on-exec
// descriptor number the program never sees; while vphone serves the call it
// asks for the caller's memory, which is served here with the kernel doing
// the copy (sendmsg from, recvmsg into the caller's address), so a bad
// address gives EFAULT instead of a crash, as copy_from_user would.
//
// sync() flushes the phone's own file systems, not the workstation's
// (phone_sync.h). Partitions the profile makes full refuse growth
// (full_partition.h).
//
// Everything else goes straight to the real call. The library uses libc
// only: no C++ runtime, no exceptions, no static constructors beyond the
// one that removes LD_PRELOAD, so that the program's children (shells,
// tools) run without it.
//
// The library defines both the plain and the 64-bit names of the calls it
// takes over (open and open64, mmap and mmap64, ...), so it is built
// without _FILE_OFFSET_BITS=64, which would make the plain names aliases
// of the 64-bit ones; its own stat calls are the 64-bit ones by name.
//
// Known limits: a bridged descriptor shared across fork() shares its
// control channel with the parent, so only one of them may ioctl on it; a
// descriptor closed behind libc's back (fclose of an fdopen'ed stream) is
// recognised as stale by its inode on next use.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/fb.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include "full_partition.h"
#include "phone_sync.h"
#include "protocol.h"

using vphone::wire::Message;

extern "C" {
int __open_2(const char* path, int flags);
int __open64_2(const char* path, int flags);
int __openat_2(int dirfd, const char* path, int flags);
int __openat64_2(int dirfd, const char* path, int flags);
}

// Descriptors at or above this number are never bridged.
static constexpr int kMaxFd = 4096;
// Descriptors one ioctl may hand over (closed again when the call fails).
static constexpr int kMaxGiven = 16;

// One open of a node, shared by the descriptors dup'ed from it.
struct Conn {
  int ctl;        // control channel; -1 once given up
  uint64_t id;    // the server's connection id
  int refs;       // descriptors + calls in flight; under g_table_lock
  dev_t dev;      // the data socket, to recognise a stale table entry
  ino64_t ino;
  bool dead;      // the server has gone: every call fails with ENODEV
  bool write_calls;  // write() goes to the model as a call (kWriteCalls)
  pthread_mutex_t lock;  // one call at a time on the control channel
};

static pthread_mutex_t g_table_lock = PTHREAD_MUTEX_INITIALIZER;
static Conn* g_fds[kMaxFd];        // bridged descriptor -> its connection
static Conn* g_ctl_owner[kMaxFd];  // hidden control descriptor -> its connection

// ---- the real calls -------------------------------------------------------

static void* resolve(void** slot, const char* name) {
  void* p = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
  if (!p) {
    p = dlsym(RTLD_NEXT, name);
    __atomic_store_n(slot, p, __ATOMIC_RELEASE);
  }
  return p;
}

#define REAL_SLOT(name) static void* g_real_##name;
REAL_SLOT(open)
REAL_SLOT(open64)
REAL_SLOT(openat)
REAL_SLOT(openat64)
REAL_SLOT(__open_2)
REAL_SLOT(__open64_2)
REAL_SLOT(__openat_2)
REAL_SLOT(__openat64_2)
REAL_SLOT(close)
REAL_SLOT(dup)
REAL_SLOT(dup2)
REAL_SLOT(dup3)
REAL_SLOT(fcntl)
REAL_SLOT(fcntl64)
REAL_SLOT(ioctl)
REAL_SLOT(write)
REAL_SLOT(mmap)
REAL_SLOT(mmap64)

// The real function, or null (the caller fails with ENOSYS).
#define REAL(name) (reinterpret_cast<decltype(&name)>(resolve(&g_real_##name, #name)))

static int no_real() {
  errno = ENOSYS;
  return -1;
}

static int real_close(int fd) {
  auto f = REAL(close);
  return f ? f(fd) : no_real();
}

static int real_fcntl(int fd, int cmd, long arg) {
  auto f = REAL(fcntl);
  return f ? f(fd, cmd, arg) : no_real();
}

// ---- the descriptor table -------------------------------------------------

static bool maybe_bridged(int fd) {
  return fd >= 0 && fd < kMaxFd &&
         (__atomic_load_n(&g_fds[fd], __ATOMIC_ACQUIRE) ||
          __atomic_load_n(&g_ctl_owner[fd], __ATOMIC_ACQUIRE));
}

static void unref_locked(Conn* c) {
  if (--c->refs > 0) return;
  if (c->ctl >= 0) {
    if (c->ctl < kMaxFd && g_ctl_owner[c->ctl] == c) __atomic_store_n(&g_ctl_owner[c->ctl], nullptr, __ATOMIC_RELEASE);
    real_close(c->ctl);
  }
  free(c);
}

static void set_entry_locked(int fd, Conn* c) {
  Conn* old = g_fds[fd];
  __atomic_store_n(&g_fds[fd], c, __ATOMIC_RELEASE);
  if (c) c->refs++;
  if (old) unref_locked(old);
}

// The connection behind `fd`, checked against the descriptor's inode so
// that an entry outliving its descriptor is dropped, not used.
static Conn* lookup_locked(int fd) {
  if (fd < 0 || fd >= kMaxFd || !g_fds[fd]) return nullptr;
  Conn* c = g_fds[fd];
  int saved = errno;
  struct stat64 st;
  bool same = fstat64(fd, &st) == 0 && st.st_dev == c->dev && st.st_ino == c->ino;
  errno = saved;
  if (same) return c;
  set_entry_locked(fd, nullptr);
  return nullptr;
}

static Conn* acquire(int fd) {
  if (fd < 0 || fd >= kMaxFd || !__atomic_load_n(&g_fds[fd], __ATOMIC_ACQUIRE)) return nullptr;
  pthread_mutex_lock(&g_table_lock);
  Conn* c = lookup_locked(fd);
  if (c) c->refs++;
  pthread_mutex_unlock(&g_table_lock);
  return c;
}

static void release(Conn* c) {
  pthread_mutex_lock(&g_table_lock);
  unref_locked(c);
  pthread_mutex_unlock(&g_table_lock);
}

// The lowest number a control channel is hidden at.
static long hidden_base() {
  struct rlimit rl;
  long limit = kMaxFd;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY &&
      rl.rlim_cur < static_cast<rlim_t>(kMaxFd))
    limit = static_cast<long>(rl.rlim_cur);
  return limit * 3 / 4;
}

// Moves `fd` to a high number, close-on-exec, out of the program's way.
// Returns the new number, or `fd` itself when no high number is free.
static int hide(int fd) {
  int high = real_fcntl(fd, F_DUPFD_CLOEXEC, hidden_base());
  if (high < 0) return fd;
  real_close(fd);
  return high;
}

// Grows the process's descriptor table to the hidden numbers now, while
// the program has one thread. The kernel grows the table on the first
// descriptor past its end, and with other threads sharing the table it
// waits for a grace period first: the program's first device open (the
// display, with the input and modem threads running) waited tens of
// milliseconds for it. The table never shrinks, so later hides only copy.
static void grow_descriptor_table() {
  int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd < 0) return;
  int high = real_fcntl(fd, F_DUPFD_CLOEXEC, hidden_base());
  if (high >= 0) real_close(high);
  real_close(fd);
}

// After a dup of `from` to `to` succeeded: `to` refers to what `from` does.
// Fails (closing `to`) when `to` is too high to be tracked.
static int adopt_locked(int from, int to) {
  if (to < 0) return to;
  Conn* c = lookup_locked(from);
  if (to >= kMaxFd) {
    if (!c) return to;
    real_close(to);
    errno = EMFILE;
    return -1;
  }
  set_entry_locked(to, c);
  return to;
}

// dup2/dup3 onto a hidden control descriptor: the control channel moves
// away first, so the program gets the number it asked for.
static void relocate_locked(int fd) {
  Conn* c = g_ctl_owner[fd];
  if (!c) return;
  pthread_mutex_lock(&c->lock);
  __atomic_store_n(&g_ctl_owner[fd], nullptr, __ATOMIC_RELEASE);
  int moved = real_fcntl(fd, F_DUPFD_CLOEXEC, fd + 1);
  if (moved >= 0 && moved < kMaxFd) {
    c->ctl = moved;
    __atomic_store_n(&g_ctl_owner[moved], c, __ATOMIC_RELEASE);
  } else {
    if (moved >= 0) real_close(moved);
    c->ctl = -1;
    c->dead = true;
  }
  pthread_mutex_unlock(&c->lock);
  // The old number is closed by the dup2 itself.
}

static void atfork_prepare() { pthread_mutex_lock(&g_table_lock); }
static void atfork_release() { pthread_mutex_unlock(&g_table_lock); }

__attribute__((constructor)) static void preload_init() {
  unsetenv("LD_PRELOAD");
  full_partition_init();
  grow_descriptor_table();
  pthread_atfork(atfork_prepare, atfork_release, atfork_release);
}

// ---- control channel ------------------------------------------------------

static bool send_all(int fd, const Message* m, const void* extra, size_t extra_length,
                     int pass_fd) {
  vphone::wire::OutgoingMessage out;
  vphone::wire::frame_message(&out, m, extra, extra_length, pass_fd);
  for (;;) {
    if (sendmsg(fd, &out.msg, MSG_NOSIGNAL) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

static bool reply(int fd, uint32_t type, int32_t status, uint64_t a) {
  Message m{type, status, a, 0};
  return send_all(fd, &m, nullptr, 0, -1);
}

// Receives one message and the descriptor it may carry (close-on-exec).
// Returns false when the channel has ended or is out of step.
static bool receive(int fd, Message* m, int* passed) {
  iovec iov{m, sizeof *m};
  int flags = 0;
  ssize_t n = vphone::receive_with_fd(fd, &iov, 1, MSG_CMSG_CLOEXEC, passed, real_close, &flags);
  return n == static_cast<ssize_t>(sizeof *m) && !(flags & MSG_TRUNC);
}

// Serves the server's requests for the call just sent on `c` until it ends.
// Returns the ioctl's result (errno set when -1). For mmap, a successful
// end hands over the descriptor to map in *map_fd / *map_offset.
static int serve_call(Conn* c, int* map_fd, uint64_t* map_offset) {
  int given[kMaxGiven];
  int given_count = 0;
  bool poke_failed = false;  // an unanswered write into the caller's memory failed
  for (;;) {
    Message m;
    int passed;
    if (!receive(c->ctl, &m, &passed)) {
      if (passed >= 0) real_close(passed);
      break;
    }
    bool ok = true;
    switch (m.type) {
      case vphone::wire::kPeek: {
        if (m.b > vphone::wire::kMaxChunk) {
          ok = reply(c->ctl, vphone::wire::kPeekData, -EINVAL, 0);
          break;
        }
        // The kernel reads the caller's memory: EFAULT, not a crash.
        Message r{vphone::wire::kPeekData, 0, 0, 0};
        if (!send_all(c->ctl, &r, reinterpret_cast<void*>(static_cast<uintptr_t>(m.a)),
                      static_cast<size_t>(m.b), -1)) {
          ok = errno == EFAULT && reply(c->ctl, vphone::wire::kPeekData, -EFAULT, 0);
        }
        break;
      }
      case vphone::wire::kPoke: {
        const bool answer = m.status == vphone::wire::kPokeAnswer;
        if (m.b == 0) {
          ok = !answer || reply(c->ctl, vphone::wire::kPokeDone, 0, 0);
          break;
        }
        if (m.b > vphone::wire::kMaxChunk) {
          ok = false;
          break;
        }
        // The kernel writes into the caller's memory: EFAULT for a bad or
        // read-only address; the message is consumed either way.
        iovec iov{reinterpret_cast<void*>(static_cast<uintptr_t>(m.a)), static_cast<size_t>(m.b)};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        ssize_t n;
        do n = recvmsg(c->ctl, &msg, 0);
        while (n < 0 && errno == EINTR);
        if (n == static_cast<ssize_t>(m.b)) ok = !answer || reply(c->ctl, vphone::wire::kPokeDone, 0, 0);
        else if (n < 0 && errno == EFAULT && answer) ok = reply(c->ctl, vphone::wire::kPokeDone, -EFAULT, 0);
        else if (n < 0 && errno == EFAULT) poke_failed = true;
        else ok = false;
        break;
      }
      case vphone::wire::kFd:
        if (passed < 0) {
          ok = reply(c->ctl, vphone::wire::kFdNumber, -EBADF, 0);
          break;
        }
        if (given_count < kMaxGiven) given[given_count++] = passed;
        ok = reply(c->ctl, vphone::wire::kFdNumber, 0, static_cast<uint64_t>(passed));
        passed = -1;
        break;
      case vphone::wire::kMmapFd:
        if (!map_fd || passed < 0) {
          ok = false;
          break;
        }
        *map_fd = passed;
        *map_offset = m.a;
        return 0;
      case vphone::wire::kResult:
        if (m.status < 0 || poke_failed) {
          // A failed ioctl installs no descriptors, as in the kernel.
          for (int i = 0; i < given_count; ++i) real_close(given[i]);
          errno = poke_failed ? EFAULT : -m.status;
          return -1;
        }
        if (map_fd) {  // mmap ends with kMmapFd or an error, never a number
          ok = false;
          break;
        }
        return m.status;
      default:
        ok = false;
        break;
    }
    if (passed >= 0) real_close(passed);
    if (!ok) break;
  }
  for (int i = 0; i < given_count; ++i) real_close(given[i]);
  c->dead = true;
  errno = ENODEV;
  return -1;
}

// Sends `m` on `c`, with the `inline_length` bytes at `inline_bytes` when
// they can be read (the call goes alone otherwise), and serves the call to
// its end.
static int call(Conn* c, const Message& m, int* map_fd, uint64_t* map_offset,
                const void* inline_bytes = nullptr, size_t inline_length = 0) {
  pthread_mutex_lock(&c->lock);
  bool sent = false;
  if (!c->dead && c->ctl >= 0) {
    sent = inline_length > 0 && send_all(c->ctl, &m, inline_bytes, inline_length, -1);
    if (!sent) sent = send_all(c->ctl, &m, nullptr, 0, -1);
  }
  int result;
  if (!sent) {
    c->dead = true;
    errno = ENODEV;
    result = -1;
  } else {
    result = serve_call(c, map_fd, map_offset);
  }
  pthread_mutex_unlock(&c->lock);
  return result;
}

// ---- open -----------------------------------------------------------------

// Called after a real open of (dirfd, path) failed with ENXIO: when the
// node is a socket, connects to it and returns the bridged descriptor.
// Otherwise fails with the original ENXIO.
static int bridge_open(int dirfd, const char* path, int flags) {
  struct stat64 st;
  if (!path || fstatat64(dirfd, path, &st, 0) != 0 || !S_ISSOCK(st.st_mode)) {
    errno = ENXIO;
    return -1;
  }
  // The data socket first: it gets the lowest free number, as open would.
  int data = socket(AF_UNIX, SOCK_STREAM | ((flags & O_CLOEXEC) ? SOCK_CLOEXEC : 0), 0);
  if (data < 0) return -1;
  if (data >= kMaxFd) {
    real_close(data);
    errno = EMFILE;
    return -1;
  }
  int err = ENXIO;
  int ctl = -1;
  int pair[2] = {-1, -1};
  uint64_t id = 0;
  bool write_calls = false;
  Conn* c = nullptr;

  // Connecting through /proc/self/fd takes any path length and dirfd.
  auto real_openat = REAL(openat);
  int target = real_openat ? real_openat(dirfd, path, O_PATH | O_CLOEXEC) : -1;
  if (target < 0) goto fail;
  {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "/proc/self/fd/%d", target);
    int rc;
    do rc = connect(data, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    while (rc < 0 && errno == EINTR);
    if (rc < 0 && errno == EISCONN) rc = 0;
    // Nobody listening is a node without a driver: ENXIO, as before.
    if (rc < 0 && errno != ECONNREFUSED && errno != ENOENT) err = errno;
    real_close(target);
    if (rc < 0) goto fail;
  }
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    err = errno;
    goto fail;
  }
  {
    vphone::wire::Hello hello{vphone::wire::kHelloMagic, flags, sizeof(long)};
    vphone::FdFrame frame;
    vphone::frame_with_fd(&frame, &hello, sizeof hello, nullptr, 0, pair[1]);
    ssize_t n;
    do n = sendmsg(data, &frame.msg, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    real_close(pair[1]);
    pair[1] = -1;
    if (n != static_cast<ssize_t>(sizeof hello)) goto fail;
  }
  ctl = hide(pair[0]);
  pair[0] = -1;
  {
    Message welcome;
    int passed;
    bool got = receive(ctl, &welcome, &passed);
    if (passed >= 0) real_close(passed);
    if (!got || welcome.type != vphone::wire::kWelcome) goto fail;
    id = welcome.a;
    write_calls = (welcome.b & vphone::wire::kWriteCalls) != 0;
  }
  if (flags & O_NONBLOCK) real_fcntl(data, F_SETFL, real_fcntl(data, F_GETFL, 0) | O_NONBLOCK);
  if (fstat64(data, &st) != 0) {
    err = errno;
    goto fail;
  }
  c = static_cast<Conn*>(calloc(1, sizeof(Conn)));
  if (!c) {
    err = ENOMEM;
    goto fail;
  }
  c->ctl = ctl;
  c->id = id;
  c->write_calls = write_calls;
  c->dev = st.st_dev;
  c->ino = st.st_ino;
  pthread_mutex_init(&c->lock, nullptr);
  pthread_mutex_lock(&g_table_lock);
  if (ctl < kMaxFd) __atomic_store_n(&g_ctl_owner[ctl], c, __ATOMIC_RELEASE);
  set_entry_locked(data, c);  // replaces any stale entry for this number
  pthread_mutex_unlock(&g_table_lock);
  return data;

fail:
  if (pair[0] >= 0) real_close(pair[0]);
  if (pair[1] >= 0) real_close(pair[1]);
  if (ctl >= 0) real_close(ctl);
  real_close(data);
  errno = err;
  return -1;
}

static bool needs_mode(int flags) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
}

#define OPEN_TAIL(fd, dirfd, path, flags) \
  if ((fd) >= 0 || errno != ENXIO) return (fd); \
  return bridge_open((dirfd), (path), (flags))

extern "C" {

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (needs_mode(flags)) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  auto f = REAL(open);
  int fd = f ? f(path, flags, mode) : no_real();
  OPEN_TAIL(fd, AT_FDCWD, path, flags);
}

int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (needs_mode(flags)) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  auto f = REAL(open64);
  int fd = f ? f(path, flags, mode) : no_real();
  OPEN_TAIL(fd, AT_FDCWD, path, flags);
}

int openat(int dirfd, const char* path, int flags, ...) {
  mode_t mode = 0;
  if (needs_mode(flags)) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  auto f = REAL(openat);
  int fd = f ? f(dirfd, path, flags, mode) : no_real();
  OPEN_TAIL(fd, dirfd, path, flags);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  mode_t mode = 0;
  if (needs_mode(flags)) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  auto f = REAL(openat64);
  int fd = f ? f(dirfd, path, flags, mode) : no_real();
  OPEN_TAIL(fd, dirfd, path, flags);
}

int __open_2(const char* path, int flags) {
  auto f = REAL(__open_2);
  int fd = f ? f(path, flags) : no_real();
  OPEN_TAIL(fd, AT_FDCWD, path, flags);
}

int __open64_2(const char* path, int flags) {
  auto f = REAL(__open64_2);
  int fd = f ? f(path, flags) : no_real();
  OPEN_TAIL(fd, AT_FDCWD, path, flags);
}

int __openat_2(int dirfd, const char* path, int flags) {
  auto f = REAL(__openat_2);
  int fd = f ? f(dirfd, path, flags) : no_real();
  OPEN_TAIL(fd, dirfd, path, flags);
}

int __openat64_2(int dirfd, const char* path, int flags) {
  auto f = REAL(__openat64_2);
  int fd = f ? f(dirfd, path, flags) : no_real();
  OPEN_TAIL(fd, dirfd, path, flags);
}

// ---- close and dup --------------------------------------------------------

int close(int fd) {
  if (!maybe_bridged(fd)) return real_close(fd);
  pthread_mutex_lock(&g_table_lock);
  if (g_ctl_owner[fd]) {  // hidden: to the program it is not open
    pthread_mutex_unlock(&g_table_lock);
    errno = EBADF;
    return -1;
  }
  Conn* c = g_fds[fd];
  __atomic_store_n(&g_fds[fd], nullptr, __ATOMIC_RELEASE);
  pthread_mutex_unlock(&g_table_lock);
  int rc = real_close(fd);
  if (c) release(c);  // the last descriptor closes the control channel
  return rc;
}

int dup(int fd) __THROW {
  auto f = REAL(dup);
  if (!f) return no_real();
  if (!maybe_bridged(fd)) return f(fd);
  pthread_mutex_lock(&g_table_lock);
  int r = adopt_locked(fd, f(fd));
  pthread_mutex_unlock(&g_table_lock);
  return r;
}

// dup2 and dup3: `to` is closed by the call, so its entry goes too.
static int dup_onto(int from, int to, int flags, bool three) {
  auto f2 = REAL(dup2);
  auto f3 = REAL(dup3);
  if (three ? !f3 : !f2) return no_real();
  if (!maybe_bridged(from) && !maybe_bridged(to)) return three ? f3(from, to, flags) : f2(from, to);
  pthread_mutex_lock(&g_table_lock);
  if (to >= 0 && to < kMaxFd && g_ctl_owner[to] && from != to) relocate_locked(to);
  int r = three ? f3(from, to, flags) : f2(from, to);
  if (r >= 0 && from != to) {
    if (to < kMaxFd) set_entry_locked(to, nullptr);
    r = adopt_locked(from, r);
  }
  pthread_mutex_unlock(&g_table_lock);
  return r;
}

int dup2(int from, int to) __THROW { return dup_onto(from, to, 0, false); }
int dup3(int from, int to, int flags) __THROW { return dup_onto(from, to, flags, true); }

// glibc passes fcntl's third argument on as a pointer-sized value; so do we.
static int fcntl_common(int fd, int cmd, void* arg, bool is64) {
  auto f = is64 ? REAL(fcntl64) : REAL(fcntl);
  if (!f) return no_real();
  if ((cmd != F_DUPFD && cmd != F_DUPFD_CLOEXEC) || !maybe_bridged(fd)) return f(fd, cmd, arg);
  pthread_mutex_lock(&g_table_lock);
  int r = adopt_locked(fd, f(fd, cmd, arg));
  pthread_mutex_unlock(&g_table_lock);
  return r;
}

int fcntl(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  return fcntl_common(fd, cmd, arg, false);
}

int fcntl64(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  return fcntl_common(fd, cmd, arg, true);
}

// ---- ioctl and mmap -------------------------------------------------------

// The bytes of the argument the driver of `request` reads whole: the size
// its direction bits give, or for the framebuffer's requests from before
// those bits the fb_var_screeninfo they take; 0 when it reads none.
static size_t sent_argument_size(unsigned long request) {
  if (request == FBIOPUT_VSCREENINFO || request == FBIOPAN_DISPLAY) return sizeof(fb_var_screeninfo);
  return (_IOC_DIR(request) & _IOC_WRITE) ? _IOC_SIZE(request) : 0;
}

int ioctl(int fd, unsigned long request, ...) __THROW {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  auto f = REAL(ioctl);
  Conn* c = acquire(fd);
  // The requests the kernel answers itself for every descriptor.
  if (!c || request == FIOCLEX || request == FIONCLEX || request == FIONBIO ||
      request == FIOASYNC) {
    if (c) release(c);
    return f ? f(fd, request, arg) : no_real();
  }
  Message m{vphone::wire::kIoctl, 0, request, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(arg))};
  // A request the driver reads its argument for carries the argument.
  const size_t size = sent_argument_size(request);
  const bool inline_arg = size > 0 && size <= vphone::wire::kMaxInline && arg;
  int result = call(c, m, nullptr, nullptr, arg, inline_arg ? size : 0);
  int saved = errno;
  release(c);
  errno = saved;
  return result;
}

// A write on a node that answers writes itself (a driver whose write
// handler may take fewer bytes or fail); a file on a full partition takes
// only the bytes inside it (full_partition.h); any other descriptor
// writes as the kernel does.
ssize_t write(int fd, const void* data, size_t length) {
  auto f = REAL(write);
  Conn* c = maybe_bridged(fd) ? acquire(fd) : nullptr;
  if (!c || !c->write_calls) {
    if (c) release(c);
    if (!f) {
      errno = ENOSYS;
      return -1;
    }
    size_t room = full_partition_room(fd, -1, length);
    if (room == 0 && length > 0) {
      errno = ENOSPC;
      return -1;
    }
    return f(fd, data, room);
  }
  Message m{vphone::wire::kWrite, 0, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(data)),
            static_cast<uint64_t>(length)};
  int result = call(c, m, nullptr, nullptr, data, length <= vphone::wire::kMaxInline ? length : 0);
  int saved = errno;
  release(c);
  errno = saved;
  return result;
}

void sync(void) __THROW {
  const int saved = errno;
  phone_sync();
  errno = saved;
}

static void* bridge_mmap(Conn* c, void* addr, size_t length, int prot, int flags, uint64_t offset) {
  Message m{vphone::wire::kMmap, 0, offset, length};
  int memfd = -1;
  uint64_t map_offset = 0;
  int result = call(c, m, &memfd, &map_offset);
  int saved = errno;
  release(c);
  if (result < 0) {
    errno = saved;
    return MAP_FAILED;
  }
  auto f = REAL(mmap);
  void* p = f ? f(addr, length, prot, flags, memfd, static_cast<off_t>(map_offset)) : MAP_FAILED;
  saved = f ? errno : ENOSYS;
  real_close(memfd);  // the mapping keeps the memory
  errno = saved;
  return p;
}

void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) __THROW {
  Conn* c = (flags & MAP_ANONYMOUS) ? nullptr : acquire(fd);
  if (c) return bridge_mmap(c, addr, length, prot, flags, static_cast<uint64_t>(offset));
  auto f = REAL(mmap);
  if (!f) {
    errno = ENOSYS;
    return MAP_FAILED;
  }
  return f(addr, length, prot, flags, fd, offset);
}

void* mmap64(void* addr, size_t length, int prot, int flags, int fd, off64_t offset) __THROW {
  Conn* c = (flags & MAP_ANONYMOUS) ? nullptr : acquire(fd);
  if (c) return bridge_mmap(c, addr, length, prot, flags, static_cast<uint64_t>(offset));
  auto f = REAL(mmap64);
  if (!f) {
    errno = ENOSYS;
    return MAP_FAILED;
  }
  return f(addr, length, prot, flags, fd, offset);
}

}  // extern "C"
