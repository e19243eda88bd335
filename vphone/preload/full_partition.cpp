// Full partitions (see full_partition.h): the growth check of write() and
// pwrite(), and what statfs() and statvfs() report there. write() itself
// is in preload.cpp, beside the bridge's. libc and libdl only, like the
// rest of the preload.
#include "full_partition.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Entries past the eighth are dropped without a message, because the table is fixed storage that
// needs no allocation at load.
constexpr int kMaxDirs = 8;
// Set once by the constructor, before the program's threads exist.
char g_dirs[kMaxDirs][PATH_MAX];
// How many entries of g_dirs are filled. At zero the size and statistics checks return early, so a
// phone without full partitions pays almost nothing.
int g_count;

// Matches whole path components, not bare prefixes: with "/data" listed, "/data" and "/data/x"
// match but "/database" does not, as its next character is neither '/' nor the end.
bool under_full_dir(const char* path) {
  for (int i = 0; i < g_count; ++i) {
    size_t n = strlen(g_dirs[i]);
    if (strncmp(path, g_dirs[i], n) == 0 && (path[n] == '/' || path[n] == '\0')) return true;
  }
  return false;
}

// Whether the file open on `fd` lies on a full partition.
bool fd_on_full(int fd) {
  char link[64];
  char path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  // readlink adds no terminator, so one byte is held back for it. Pipes and sockets yield names
  // such as "pipe:[123]", which match no absolute directory.
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = '\0';
  return under_full_dir(path);
}

// Symbolic links are resolved first, so a link elsewhere that leads into a full directory counts.
// A null or unresolvable path counts as not full.
bool path_on_full(const char* path) {
  char resolved[PATH_MAX];
  return path && realpath(path, resolved) && under_full_dir(resolved);
}

// Two threads may both find the slot empty and look the name up; they store the same pointer, so
// no lock is needed. A failed lookup leaves null and is tried again on the next call.
void* real(void** slot, const char* name) {
  void* p = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
  if (!p) {
    p = dlsym(RTLD_NEXT, name);
    __atomic_store_n(slot, p, __ATOMIC_RELEASE);
  }
  return p;
}

// Declares slot, fn and result in the calling function and may return from it, so it can appear
// only once per function. Each function gets its own cached pointer.
#define REAL_CALL(type, name, ...)                                \
  static void* slot;                                              \
  auto fn = reinterpret_cast<type>(real(&slot, #name));            \
  if (!fn) {                                                      \
    errno = ENOSYS;                                               \
    return -1;                                                    \
  }                                                               \
  int result = fn(__VA_ARGS__)

// A template because the statfs and statvfs structures are distinct types that share these two
// field names. A null path selects the descriptor.
template <typename Buf>
void no_free_blocks(int result, const char* path, int fd, Buf* buf) {
  if (result != 0 || g_count == 0) return;
  // The path lookups may set errno, which a successful call should leave as it was.
  int saved = errno;
  if (path ? path_on_full(path) : fd_on_full(fd)) {
    buf->f_bfree = 0;
    buf->f_bavail = 0;
  }
  errno = saved;
}

}  // namespace

// Copies the names out before unsetenv, since getenv's pointer refers to the environment itself.
// For "/data/::/cache" it stores "/data" and "/cache": the slash is trimmed and the empty entry
// skipped without using a slot.
void full_partition_init() {
  const char* list = getenv(vphone::kFullDirsVariable);
  if (!list) return;
  while (*list && g_count < kMaxDirs) {
    const char* end = strchr(list, ':');
    size_t n = end ? static_cast<size_t>(end - list) : strlen(list);
    // A trailing '/' would stop "/dir/" matching "/dir/file".
    while (n > 1 && list[n - 1] == '/') --n;
    if (n > 0 && n < PATH_MAX) {
      memcpy(g_dirs[g_count], list, n);
      g_dirs[g_count][n] = '\0';
      ++g_count;
    }
    if (!end) break;
    list = end + 1;
  }
  unsetenv(vphone::kFullDirsVariable);
}

size_t full_partition_room(int fd, long long offset, size_t length) {
  if (g_count == 0 || length == 0) return length;
  int saved = errno;
  struct stat64 st;
  size_t room = length;
  // Devices, pipes and sockets have no end to grow past, so they keep the full length.
  if (fstat64(fd, &st) == 0 && S_ISREG(st.st_mode) && fd_on_full(fd)) {
    if (offset < 0) {
      long flags = syscall(SYS_fcntl, fd, F_GETFL);
      // An appending write lands at the end whatever the current position, so its offset is the
      // file size and no room is left.
      offset = flags >= 0 && (flags & O_APPEND) ? st.st_size : lseek64(fd, 0, SEEK_CUR);
    }
    // For a 100-byte file, 20 bytes at offset 90 leave 10 inside, hence a short count; at offset
    // 100 none are left.
    long long inside = offset >= 0 && offset < st.st_size ? st.st_size - offset : 0;
    // Narrowing to size_t happens only when the value is below length, so it cannot truncate where
    // size_t is 32 bits.
    if (static_cast<unsigned long long>(inside) < length) room = static_cast<size_t>(inside);
  }
  errno = saved;
  return room;
}

extern "C" {

ssize_t pwrite(int fd, const void* data, size_t length, off_t offset) {
  size_t room = full_partition_room(fd, offset, length);
  // A zero-length write also has no room but is no error, so it goes on to the real call.
  if (room == 0 && length > 0) {
    errno = ENOSPC;
    return -1;
  }
  using Fn = ssize_t (*)(int, const void*, size_t, off_t);
  static void* slot;
  auto fn = reinterpret_cast<Fn>(real(&slot, "pwrite"));
  if (!fn) {
    errno = ENOSYS;
    return -1;
  }
  // Passing room instead of length makes the real call return the short count itself.
  return fn(fd, data, room, offset);
}

// Callers built for 64-bit file offsets bind to this name, so it repeats the check of pwrite with
// the wider type.
ssize_t pwrite64(int fd, const void* data, size_t length, off64_t offset) {
  size_t room = full_partition_room(fd, offset, length);
  if (room == 0 && length > 0) {
    errno = ENOSPC;
    return -1;
  }
  using Fn = ssize_t (*)(int, const void*, size_t, off64_t);
  static void* slot;
  auto fn = reinterpret_cast<Fn>(real(&slot, "pwrite64"));
  if (!fn) {
    errno = ENOSYS;
    return -1;
  }
  return fn(fd, data, room, offset);
}

// The real call fills the buffer first; only the free counts are then overwritten, so sizes and
// totals stay the host's.
int statfs(const char* path, struct statfs* buf) __THROW {
  REAL_CALL(int (*)(const char*, struct statfs*), statfs, path, buf);
  no_free_blocks(result, path, -1, buf);
  return result;
}

int statfs64(const char* path, struct statfs64* buf) __THROW {
  REAL_CALL(int (*)(const char*, struct statfs64*), statfs64, path, buf);
  no_free_blocks(result, path, -1, buf);
  return result;
}

int fstatfs(int fd, struct statfs* buf) __THROW {
  REAL_CALL(int (*)(int, struct statfs*), fstatfs, fd, buf);
  no_free_blocks(result, nullptr, fd, buf);
  return result;
}

int fstatfs64(int fd, struct statfs64* buf) __THROW {
  REAL_CALL(int (*)(int, struct statfs64*), fstatfs64, fd, buf);
  no_free_blocks(result, nullptr, fd, buf);
  return result;
}

int statvfs(const char* path, struct statvfs* buf) __THROW {
  REAL_CALL(int (*)(const char*, struct statvfs*), statvfs, path, buf);
  no_free_blocks(result, path, -1, buf);
  return result;
}

int statvfs64(const char* path, struct statvfs64* buf) __THROW {
  REAL_CALL(int (*)(const char*, struct statvfs64*), statvfs64, path, buf);
  no_free_blocks(result, path, -1, buf);
  return result;
}

int fstatvfs(int fd, struct statvfs* buf) __THROW {
  REAL_CALL(int (*)(int, struct statvfs*), fstatvfs, fd, buf);
  no_free_blocks(result, nullptr, fd, buf);
  return result;
}

int fstatvfs64(int fd, struct statvfs64* buf) __THROW {
  REAL_CALL(int (*)(int, struct statvfs64*), fstatvfs64, fd, buf);
  no_free_blocks(result, nullptr, fd, buf);
  return result;
}

}  // extern "C"
