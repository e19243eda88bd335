/*
 * Carries out file operations on phone paths by walking from one shared directory descriptor. Most
 * operations go through open_parent(), which uses open_dir() to walk to the parent and hands back
 * that descriptor with the last name; the work is then done with an *at() call on the pair. open()
 * must have succeeded first, as it sets the shared descriptor that each walk starts from. Failures
 * pass through fail(), which leaves the reason in errno as well as in the text, and several
 * methods read errno afterwards to treat a missing path as success.
 */
#include "phone_root.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace vphone {

namespace {

// How deep remove_all() goes; a deeper tree (which only a hostile program
// makes) is left with an error rather than run vphone out of descriptors.
constexpr int kMaxDepth = 128;

// Owns one descriptor and closes it at the end of the scope, so the many early returns below need
// no cleanup. -1 means none. It cannot be copied, since two owners would close the same number
// twice.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  // Hands the descriptor to the caller or to a library object that will close it; the destructor
  // then does nothing.
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

// The path's names; false for "." or ".." (vphone's own paths never hold
// them, and resolving them is not what a phone path means).
bool split(const std::string& phone_path, std::vector<std::string>* names) {
  names->clear();
  size_t at = 0;
  // The "<=" allows a last round with an empty name after a trailing slash. For "/cache/recovery"
  // the rounds give "", "cache" and "recovery", and the empty one is dropped, so "", "/" and "//"
  // all yield no names and mean the root.
  while (at <= phone_path.size()) {
    size_t end = phone_path.find('/', at);
    if (end == std::string::npos) end = phone_path.size();
    std::string name = phone_path.substr(at, end - at);
    if (name == "." || name == "..") return false;
    if (!name.empty()) names->push_back(name);
    at = end + 1;
  }
  return true;
}

std::string describe(const std::string& phone_path, int err) {
  // ELOOP is what a link gives under RESOLVE_NO_SYMLINKS or O_NOFOLLOW, and EXDEV is what
  // RESOLVE_BENEATH gives for a step out of the directory.
  if (err == ELOOP || err == EXDEV) {
    return phone_path + ": refused, the phone's program made a link on the way";
  }
  return phone_path + ": " + std::strerror(err);
}

// Sets errno last, because building the text may change it and callers test it after a failure. It
// returns false so that a bool method can return it directly; methods that return a descriptor
// write "fail(...), -1". A null `error` is allowed.
bool fail(std::string* error, const std::string& phone_path, int err) {
  if (error) *error = describe(phone_path, err);
  errno = err;
  return false;
}

// One name opened below `dir`, never through a link.
int open_name(int dir, const std::string& name, int flags, unsigned mode) {
  open_how how{};
  // O_PATH together with O_NOFOLLOW would open a link itself instead of failing. Leaving
  // O_NOFOLLOW out there lets RESOLVE_NO_SYMLINKS refuse the link with ELOOP.
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC | ((flags & O_PATH) ? 0 : O_NOFOLLOW));
  // openat2() rejects a mode other than 0 with EINVAL when nothing is to be created.
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd = syscall(SYS_openat2, dir, name.c_str(), &how, sizeof how);
  // Only ENOSYS leads to the fallback; any other failure is the real answer and goes back with
  // errno untouched.
  if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
  // A kernel without openat2: the name is a single step, and O_NOFOLLOW
  // refuses a link there (O_PATH would open the link itself, so look first).
  struct stat st;
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    errno = ELOOP;
    return -1;
  }
  return openat(dir, name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
}

// Empties the directory `dir` (a descriptor opened for reading).
bool clear_fd(int dir, int depth, int* err) {
  // The callers start at depth 0, so directories down to depth 128 are emptied and one at 129 is
  // refused. Each level keeps one descriptor open while it descends.
  if (depth > kMaxDepth) {
    *err = ELOOP;
    return false;
  }
  for (;;) {
    // closedir() closes the descriptor it was given, so it gets a copy and `dir` stays usable for
    // unlinkat().
    int copy = dup(dir);
    if (copy < 0) {
      *err = errno;
      return false;
    }
    DIR* d = fdopendir(copy);
    if (!d) {
      *err = errno;
      close(copy);
      return false;
    }
    // The copy shares its read position with `dir`. Without the rewind, the second round would
    // start at the end, find no names and report an empty directory too early.
    rewinddir(d);
    // The names are gathered before anything is removed, so the directory does not change under
    // readdir() by this function's own hand.
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      names.emplace_back(e->d_name);
    }
    closedir(d);
    if (names.empty()) return true;
    for (const std::string& name : names) {
      // Tells directories from the rest without a separate look-up: O_DIRECTORY fails on a file or
      // FIFO, and O_NOFOLLOW on a link. Those go to the plain unlinkat() below, which removes the
      // link itself.
      Fd sub(openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub.fd >= 0) {
        if (!clear_fd(sub.fd, depth + 1, err)) return false;
        // ENOENT is accepted because the name may have been removed by someone else since the
        // listing.
        if (unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
          *err = errno;
          return false;
        }
      } else if (unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
        *err = errno;
        return false;
      }
    }
  }
}

// Continues after a short write and retries when a signal interrupts. A size of 0 succeeds without
// calling write().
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

// A name beside `name` for a file made whole before it is renamed over it.
std::string temporary_name(const std::string& name) {
  // The counter keeps names apart within the process, across threads too, and the process id keeps
  // them apart between processes. In process 42 the first call for "command" gives
  // ".vphone-42-0-command". Only 64 bytes of the name are used, so the result stays below the
  // usual 255-byte limit.
  static std::atomic<unsigned> counter{0};
  return ".vphone-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" +
         name.substr(0, 64);
}

}  // namespace

bool PhoneRoot::open(const std::string& state_dir, std::string* error) {
  int fd = ::open(state_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = state_dir + ": " + std::strerror(errno);
    return false;
  }
  // Copies of the PhoneRoot share this descriptor, and the deleter closes it when the last one
  // goes. A failed open() returns before this line and leaves an earlier root in place.
  fd_ = std::shared_ptr<const int>(new int(fd), [](const int* p) {
    close(*p);
    delete p;
  });
  // Trailing slashes are dropped because host_path() appends a path that begins with one:
  // "/tmp/state/" and "/cache" give "/tmp/state/cache".
  dir_ = state_dir;
  while (dir_.size() > 1 && dir_.back() == '/') dir_.pop_back();
  return true;
}

int PhoneRoot::open_dir(const std::string& phone_dir, bool create, std::string* error) const {
  std::vector<std::string> names;
  if (!fd_) return fail(error, phone_dir, EBADF), -1;
  if (!split(phone_dir, &names)) return fail(error, phone_dir, EINVAL), -1;
  // The walk closes each directory as it leaves it, so it starts from a duplicate and the shared
  // descriptor stays open. For "/" the duplicate itself is the result.
  Fd dir(fcntl(*fd_, F_DUPFD_CLOEXEC, 0));
  if (dir.fd < 0) return fail(error, phone_dir, errno), -1;
  for (const std::string& name : names) {
    int next = open_name(dir.fd, name, O_PATH | O_DIRECTORY, 0);
    if (next < 0 && errno == ENOENT && create) {
      // EEXIST is no failure here, as another process may have made the name first. What stands
      // there is still checked, because it is opened again through open_name().
      if (mkdirat(dir.fd, name.c_str(), 0755) != 0 && errno != EEXIST) {
        return fail(error, phone_dir, errno), -1;
      }
      next = open_name(dir.fd, name, O_PATH | O_DIRECTORY, 0);
    }
    if (next < 0) return fail(error, phone_dir, errno), -1;
    // The old directory can be closed only now, since the next one was opened relative to it.
    close(dir.fd);
    dir.fd = next;
  }
  return dir.release();
}

// Cuts at the last slash: "/cache/recovery/command" gives the directory "/cache/recovery" and the
// name "command", and "/x" gives the root and "x". A path that ends in a slash, "/" among them,
// has no last name and fails with EINVAL, so stat() and clear_dir() handle the root before they
// come here.
int PhoneRoot::open_parent(const std::string& phone_path, bool create, std::string* name,
                           std::string* error) const {
  size_t slash = phone_path.find_last_of('/');
  *name = slash == std::string::npos ? phone_path : phone_path.substr(slash + 1);
  if (name->empty() || *name == "." || *name == "..") return fail(error, phone_path, EINVAL), -1;
  std::string parent_error;
  int dir = open_dir(slash == std::string::npos ? "/" : phone_path.substr(0, slash), create,
                     &parent_error);
  if (dir < 0) {
    int err = errno;
    // Reports the failure under the full path the caller asked for, not under its parent, and
    // keeps errno for callers that test for ENOENT.
    fail(error, phone_path, err);
    return -1;
  }
  return dir;
}

int PhoneRoot::open_file(const std::string& phone_path, int flags, unsigned mode,
                         std::string* error) const {
  std::string name;
  Fd dir(open_parent(phone_path, (flags & O_CREAT) != 0, &name, error));
  if (dir.fd < 0) return -1;
  int fd = open_name(dir.fd, name, flags, mode);
  if (fd < 0) fail(error, phone_path, errno);
  return fd;
}

bool PhoneRoot::read_file(const std::string& phone_path, std::string* content, std::string* error,
                          size_t limit) const {
  content->clear();
  // Non-blocking, so that a FIFO planted in its place cannot hold vphone.
  Fd fd(open_file(phone_path, O_RDONLY | O_NONBLOCK, 0, error));
  if (fd.fd < 0) return false;
  struct stat st;
  if (fstat(fd.fd, &st) != 0) return fail(error, phone_path, errno);
  if (!S_ISREG(st.st_mode)) {
    if (error) *error = phone_path + ": refused, not a regular file";
    return false;
  }
  // Refuses a large file before reading it. The check in the loop is still needed, because the
  // file may grow after fstat(). A file of exactly `limit` bytes passes; on failure `content` may
  // hold the part read so far.
  if (static_cast<unsigned long long>(st.st_size) > limit) {
    if (error) *error = phone_path + ": refused, larger than " + std::to_string(limit) + " bytes";
    return false;
  }
  char buf[8192];
  for (;;) {
    ssize_t n = read(fd.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(error, phone_path, errno);
    if (n == 0) break;
    if (content->size() + static_cast<size_t>(n) > limit) {
      if (error) *error = phone_path + ": refused, larger than " + std::to_string(limit) + " bytes";
      return false;
    }
    content->append(buf, static_cast<size_t>(n));
  }
  return true;
}

bool PhoneRoot::write_file(const std::string& phone_path, const std::string& content, unsigned mode,
                           std::string* error) const {
  std::string name;
  Fd dir(open_parent(phone_path, true, &name, error));
  if (dir.fd < 0) return false;
  // Written beside it and renamed over it: whatever stood there (a link
  // among them) is replaced, never written through.
  std::string temp = temporary_name(name);
  // O_EXCL makes sure that the temporary file is a new one.
  Fd fd(open_name(dir.fd, temp, O_WRONLY | O_CREAT | O_EXCL, mode));
  if (fd.fd < 0) return fail(error, phone_path, errno);
  // The order matters: the rename comes last, so the real name shows a file with its full content
  // and mode. fchmod() is needed because the umask may have taken bits from the mode given at
  // creation.
  bool ok = write_all(fd.fd, content.data(), content.size()) && fchmod(fd.fd, mode) == 0 &&
            renameat(dir.fd, temp.c_str(), dir.fd, name.c_str()) == 0;
  if (!ok) {
    // Saved because the cleanup on the next line may change errno.
    int err = errno;
    unlinkat(dir.fd, temp.c_str(), 0);
    return fail(error, phone_path, err);
  }
  return true;
}

bool PhoneRoot::install(const std::string& from, const std::string& phone_path, unsigned mode,
                        std::string* error) const {
  std::string name;
  Fd dir(open_parent(phone_path, true, &name, error));
  if (dir.fd < 0) return false;
  // linkat() does not replace an existing name, so the old one goes first. A directory there is
  // not removed and ends the call with an error.
  if (unlinkat(dir.fd, name.c_str(), 0) != 0 && errno != ENOENT) {
    return fail(error, phone_path, errno);
  }
  // A failed link for whatever reason falls through to the copy. `mode` applies to the copy alone:
  // a hard link is the same inode as the host file and so has that file's mode.
  if (linkat(AT_FDCWD, from.c_str(), dir.fd, name.c_str(), 0) == 0) return true;
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) {
    if (error) *error = "cannot install " + from + ": " + std::strerror(errno);
    return false;
  }
  // The name was removed above, so O_EXCL fails if something has taken its place meanwhile.
  Fd out(open_name(dir.fd, name, O_WRONLY | O_CREAT | O_EXCL, mode));
  if (out.fd < 0) return fail(error, phone_path, errno);
  char buf[65536];
  for (;;) {
    ssize_t n = read(in.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (error) *error = "cannot install " + from + ": " + std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    if (!write_all(out.fd, buf, static_cast<size_t>(n))) return fail(error, phone_path, errno);
  }
  if (fchmod(out.fd, mode) != 0) return fail(error, phone_path, errno);
  return true;
}

bool PhoneRoot::list_dir(const std::string& phone_dir, std::vector<std::string>* names,
                         std::string* error) const {
  names->clear();
  // Kept apart from `error`, so that a missing directory, which is a success here, leaves the
  // caller's text alone.
  std::string why;
  Fd path(open_dir(phone_dir, false, &why));
  if (path.fd < 0 && errno == ENOENT) return true;
  if (path.fd < 0) {
    if (error) *error = why;
    return false;
  }
  // The O_PATH descriptor reopened for reading: the same directory, reached
  // without a second look-up by name.
  Fd dir(openat(path.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return fail(error, phone_dir, errno);
  DIR* d = fdopendir(dir.fd);
  if (!d) return fail(error, phone_dir, errno);
  // From here the DIR owns the descriptor and closedir() closes it. Releasing it before
  // fdopendir() had succeeded would leak it on failure.
  dir.release();
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names->emplace_back(e->d_name);
  }
  closedir(d);
  std::sort(names->begin(), names->end());
  return true;
}

bool PhoneRoot::stat(const std::string& phone_path, struct stat* st) const {
  struct stat ignored;
  if (!st) st = &ignored;
  std::vector<std::string> names;
  // The root has no parent and no last name, so it is examined through its own descriptor.
  if (split(phone_path, &names) && names.empty()) return fd_ && fstat(*fd_, st) == 0;
  std::string name;
  Fd dir(open_parent(phone_path, false, &name, nullptr));
  return dir.fd >= 0 && fstatat(dir.fd, name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool PhoneRoot::remove(const std::string& phone_path, std::string* error) const {
  std::string name;
  Fd dir(open_parent(phone_path, false, &name, error));
  if (dir.fd < 0) return errno == ENOENT;
  if (unlinkat(dir.fd, name.c_str(), 0) == 0 || errno == ENOENT) return true;
  // On Linux unlinkat() without AT_REMOVEDIR answers EISDIR for a directory, hence the second try.
  // A directory that is not empty fails there, and that errno is the one reported.
  if (errno == EISDIR && unlinkat(dir.fd, name.c_str(), AT_REMOVEDIR) == 0) return true;
  return fail(error, phone_path, errno);
}

bool PhoneRoot::remove_all(const std::string& phone_path, std::string* error) const {
  std::string name;
  Fd dir(open_parent(phone_path, false, &name, error));
  if (dir.fd < 0) return errno == ENOENT;
  Fd sub(openat(dir.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // Not a directory that can be opened: a file, a link or a missing name, all of which remove()
  // deals with.
  if (sub.fd < 0) return remove(phone_path, error);
  int err = 0;
  if (!clear_fd(sub.fd, 0, &err)) return fail(error, phone_path, err);
  // Comes after clear_fd(), as only an empty directory can be removed.
  if (unlinkat(dir.fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    return fail(error, phone_path, errno);
  }
  return true;
}

// Empties the directory but keeps it, unlike remove_all(). The root is opened directly because
// open_parent() refuses it.
bool PhoneRoot::clear_dir(const std::string& phone_dir, std::string* error) const {
  std::vector<std::string> names;
  Fd dir;
  if (split(phone_dir, &names) && names.empty()) {
    dir.fd = fd_ ? openat(*fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  } else {
    std::string name;
    Fd parent(open_parent(phone_dir, false, &name, error));
    if (parent.fd < 0) return errno == ENOENT;
    dir.fd = open_name(parent.fd, name, O_RDONLY | O_DIRECTORY, 0);
  }
  if (dir.fd < 0) return errno == ENOENT || fail(error, phone_dir, errno);
  int err = 0;
  return clear_fd(dir.fd, 0, &err) || fail(error, phone_dir, err);
}

bool PhoneRoot::make_link(const std::string& target, const std::string& phone_path,
                          std::string* error) const {
  std::string name;
  Fd dir(open_parent(phone_path, true, &name, error));
  if (dir.fd < 0) return false;
  std::string temp = temporary_name(name);
  // symlinkat() fails on an existing name, so the link is made under a temporary name and renamed
  // into place. `target` is stored as plain text and not resolved here.
  if (symlinkat(target.c_str(), dir.fd, temp.c_str()) != 0) return fail(error, phone_path, errno);
  if (renameat(dir.fd, temp.c_str(), dir.fd, name.c_str()) != 0) {
    int err = errno;
    unlinkat(dir.fd, temp.c_str(), 0);
    return fail(error, phone_path, err);
  }
  return true;
}

bool PhoneRoot::make_fifo(const std::string& phone_path, unsigned mode, std::string* error) const {
  std::string name;
  Fd dir(open_parent(phone_path, true, &name, error));
  if (dir.fd < 0) return false;
  // The chain stops at the first failure, with its errno intact. mkfifoat() fails if the name has
  // been taken again since the removal, and the mode is set once more because the umask may have
  // reduced it.
  if ((unlinkat(dir.fd, name.c_str(), 0) != 0 && errno != ENOENT) ||
      mkfifoat(dir.fd, name.c_str(), mode) != 0 ||
      fchmodat(dir.fd, name.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail(error, phone_path, errno);
  }
  return true;
}

int PhoneRoot::bind_socket(const std::string& phone_path, int type, unsigned mode,
                           std::string* error) const {
  std::string name;
  Fd dir(open_parent(phone_path, true, &name, error));
  if (dir.fd < 0) return -1;
  struct stat st;
  if (fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return fail(error, phone_path, ELOOP), -1;
    if (!S_ISSOCK(st.st_mode)) {
      if (error) *error = phone_path + ": exists and is not a socket";
      return -1;
    }
    // bind() fails with EADDRINUSE while the old socket's name exists, even if no process uses it.
    unlinkat(dir.fd, name.c_str(), 0);
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // With directory descriptor 9 and the name "log" the address is "/proc/self/fd/9/log", 19 bytes
  // however deep the directory lies. `dir` must stay open until bind() has resolved it.
  int used = std::snprintf(addr.sun_path, sizeof addr.sun_path, "/proc/self/fd/%d/%s", dir.fd,
                           name.c_str());
  // snprintf() returns the length the full text needs, so a result that reaches the buffer size
  // means the name was cut.
  if (used < 0 || static_cast<size_t>(used) >= sizeof addr.sun_path) {
    if (error) *error = phone_path + ": socket name too long";
    return -1;
  }
  Fd fd(socket(AF_UNIX, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.fd < 0) return fail(error, phone_path, errno), -1;
  // The mode is set between bind() and listen(), so a stream socket takes no connection before its
  // permissions are in place.
  if (bind(fd.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      fchmodat(dir.fd, name.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0 ||
      (type == SOCK_STREAM && listen(fd.fd, 64) != 0)) {
    return fail(error, phone_path, errno), -1;
  }
  return fd.release();
}

}  // namespace vphone
