#include "adb_sync.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace vphone::adb {

namespace {

constexpr uint32_t word(const char (&name)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(name[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(name[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(name[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(name[3])) << 24;
}

constexpr uint32_t kStat = word("STAT");
constexpr uint32_t kList = word("LIST");
constexpr uint32_t kRecv = word("RECV");
constexpr uint32_t kSend = word("SEND");
constexpr uint32_t kQuit = word("QUIT");
constexpr uint32_t kDent = word("DENT");
constexpr uint32_t kDone = word("DONE");
constexpr uint32_t kData = word("DATA");
constexpr uint32_t kOkay = word("OKAY");
constexpr uint32_t kFail = word("FAIL");

void put(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

uint32_t get(const char* p) {
  const auto* u = reinterpret_cast<const uint8_t*>(p);
  return static_cast<uint32_t>(u[0]) | static_cast<uint32_t>(u[1]) << 8 |
         static_cast<uint32_t>(u[2]) << 16 | static_cast<uint32_t>(u[3]) << 24;
}

bool read_exact(int fd, char* data, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = read(fd, data + got, size - got);
    if (n < 0 && errno == EINTR) continue;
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

class Service {
 public:
  Service(int in, int out, const std::vector<std::string>& roots) : in_(in), out_(out), roots_(roots) {}

  int run() {
    for (;;) {
      char header[8];
      if (!read_exact(in_, header, sizeof header)) return 0;
      uint32_t id = get(header);
      uint32_t length = get(header + 4);
      if (id == kQuit) return 0;
      if (id != kStat && id != kList && id != kRecv && id != kSend) return 1;
      if (length > kSyncMaxPath) return 1;
      std::string path(length, '\0');
      if (!read_exact(in_, path.data(), length)) return 1;
      if (path.find('\0') != std::string::npos) return 1;
      bool ok = id == kStat   ? stat_request(path)
                : id == kList ? list_request(path)
                : id == kRecv ? recv_request(path)
                              : send_request(path);
      if (!ok) return 1;
    }
  }

 private:
  // Where an open descriptor lies, as the process's root sees it.
  static std::string where(int fd) {
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return {};
    return std::string(target, static_cast<size_t>(n));
  }

  bool inside(const std::string& place) const {
    for (const std::string& root : roots_) {
      if (place == root || (place.size() > root.size() && place.compare(0, root.size(), root) == 0 &&
                            place[root.size()] == '/')) {
        return true;
      }
    }
    return false;
  }

  // A directory that holds a partition (the walk to it passes there).
  bool above_root(const std::string& place) const {
    for (const std::string& root : roots_) {
      if (root.size() > place.size() && root.compare(0, place.size(), place) == 0 && root[place.size()] == '/') {
        return true;
      }
    }
    return false;
  }

  // Opens `path` (links and ".." followed, never /proc's magic links) and
  // keeps it only when it lies in a partition. -1 with errno: EACCES for
  // a place outside them.
  int open_inside(const std::string& path, int flags) const {
    if (path.empty() || path[0] != '/') {
      errno = ENOENT;
      return -1;
    }
    open_how how{};
    // openat2 takes no flag that means nothing to O_PATH.
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC | ((flags & O_PATH) ? 0 : O_NOCTTY));
    how.resolve = RESOLVE_NO_MAGICLINKS;
    int fd = static_cast<int>(syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
    if (fd < 0) return -1;
    if (!inside(where(fd))) {
      close(fd);
      errno = EACCES;
      return -1;
    }
    return fd;
  }

  bool fail(const std::string& message) {
    std::string reply;
    put(&reply, kFail);
    put(&reply, static_cast<uint32_t>(message.size()));
    reply += message;
    return write_all(out_, reply);
  }

  static std::string why(const std::string& path, int error_number) {
    if (error_number == EACCES) return "'" + path + "': outside the phone's partitions or not permitted";
    return "'" + path + "': " + std::strerror(error_number);
  }

  bool stat_request(const std::string& path) {
    struct stat st {};
    int fd = open_inside(path, O_PATH);
    bool found = fd >= 0 && fstat(fd, &st) == 0;
    if (fd >= 0) close(fd);
    std::string reply;
    put(&reply, kStat);
    put(&reply, found ? st.st_mode : 0);
    put(&reply, found ? static_cast<uint32_t>(st.st_size) : 0);
    put(&reply, found ? static_cast<uint32_t>(st.st_mtime) : 0);
    return write_all(out_, reply);
  }

  bool list_request(const std::string& path) {
    int fd = open_inside(path, O_RDONLY | O_DIRECTORY);
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (dir == nullptr && fd >= 0) close(fd);
    std::string reply;
    while (dir != nullptr) {
      dirent* entry = readdir(dir);
      if (entry == nullptr) break;
      struct stat st {};
      if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      size_t name_length = std::strlen(entry->d_name);
      put(&reply, kDent);
      put(&reply, st.st_mode);
      put(&reply, static_cast<uint32_t>(st.st_size));
      put(&reply, static_cast<uint32_t>(st.st_mtime));
      put(&reply, static_cast<uint32_t>(name_length));
      reply.append(entry->d_name, name_length);
      if (reply.size() > 64 * 1024) {
        if (!write_all(out_, reply)) {
          closedir(dir);
          return false;
        }
        reply.clear();
      }
    }
    if (dir != nullptr) closedir(dir);
    put(&reply, kDone);
    for (int i = 0; i < 4; ++i) put(&reply, 0);
    return write_all(out_, reply);
  }

  bool recv_request(const std::string& path) {
    int fd = open_inside(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return fail(why(path, errno));
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      return fail(why(path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
    }
    fcntl(fd, F_SETFL, 0);
    std::string chunk(kSyncMaxData, '\0');
    for (;;) {
      ssize_t n = read(fd, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        int saved = errno;
        close(fd);
        return fail(why(path, saved));
      }
      if (n == 0) break;
      std::string reply;
      put(&reply, kData);
      put(&reply, static_cast<uint32_t>(n));
      reply.append(chunk.data(), static_cast<size_t>(n));
      if (!write_all(out_, reply)) {
        close(fd);
        return false;
      }
    }
    close(fd);
    std::string reply;
    put(&reply, kDone);
    put(&reply, 0);
    return write_all(out_, reply);
  }

  // The parent directory of `path` inside a partition, made when missing
  // (as the client expects of a push into a new directory).
  int open_parent(const std::string& path, std::string* name) {
    size_t slash = path.find_last_of('/');
    std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    *name = path.substr(slash + 1);
    int fd = open_inside(parent, O_PATH | O_DIRECTORY);
    if (fd >= 0 || errno != ENOENT) return fd;
    // Make the missing directories one by one, each inside a partition.
    size_t at = 1;
    while (at <= parent.size()) {
      size_t next = parent.find('/', at);
      if (next == std::string::npos) next = parent.size();
      std::string prefix = parent.substr(0, next);
      int dir = open_inside(prefix, O_PATH | O_DIRECTORY);
      if (dir < 0 && errno == EACCES && above_root(prefix)) {
        at = next + 1;  // "/" on the way to a partition
        continue;
      }
      if (dir < 0 && errno == ENOENT) {
        size_t cut = prefix.find_last_of('/');
        int up_fd = open_inside(cut == 0 ? "/" : prefix.substr(0, cut), O_PATH | O_DIRECTORY);
        if (up_fd < 0) return -1;
        int made = mkdirat(up_fd, prefix.substr(cut + 1).c_str(), 0775);
        int saved = errno;
        close(up_fd);
        if (made != 0 && saved != EEXIST) {
          errno = saved;
          return -1;
        }
      } else if (dir < 0) {
        return -1;
      } else {
        close(dir);
      }
      at = next + 1;
    }
    return open_inside(parent, O_PATH | O_DIRECTORY);
  }

  // Reads the client's DATA chunks up to DONE; each goes to `fd` while it
  // is >= 0. False when the request stream breaks.
  bool take_data(int fd, int* write_errno, uint32_t* mtime) {
    std::string chunk;
    for (;;) {
      char header[8];
      if (!read_exact(in_, header, sizeof header)) return false;
      uint32_t id = get(header);
      uint32_t length = get(header + 4);
      if (id == kDone) {
        *mtime = length;
        return true;
      }
      if (id != kData || length > kSyncMaxData) return false;
      chunk.resize(length);
      if (!read_exact(in_, chunk.data(), length)) return false;
      if (fd >= 0 && *write_errno == 0 && !write_all(fd, chunk)) *write_errno = errno ? errno : EIO;
    }
  }

  bool send_request(const std::string& request) {
    size_t comma = request.find_last_of(',');
    std::string path = comma == std::string::npos ? request : request.substr(0, comma);
    unsigned long mode = 0644;
    if (comma != std::string::npos) {
      char* end = nullptr;
      mode = std::strtoul(request.c_str() + comma + 1, &end, 10);
      if (*end != '\0' || mode > 0177777) mode = 0644;
    }
    int error_number = 0;
    int fd = -1;
    std::string name;
    int parent = open_parent(path, &name);
    if (parent < 0) {
      error_number = errno;
    } else if (name.empty() || name == "." || name == "..") {
      error_number = EISDIR;
    }
    bool link = S_ISLNK(mode);
    if (error_number == 0 && !link) {
      // An existing file is written where it lies, which must be inside;
      // a new one is made in the parent, never through a link.
      // Truncated only once it is known to lie inside, and only a plain
      // file (a FIFO the program made would hold the service up).
      fd = open_inside(path, O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        struct stat st {};
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
          close(fd);
          fd = -1;
          errno = EINVAL;
        } else if (ftruncate(fd, 0) != 0 || fcntl(fd, F_SETFL, 0) != 0) {
          int saved = errno;
          close(fd);
          fd = -1;
          errno = saved;
        }
      }
      if (fd < 0 && errno == ENOENT) {
        fd = openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    static_cast<mode_t>(mode & 07777));
      }
      if (fd < 0) error_number = errno;
    }
    uint32_t mtime = 0;
    std::string target;
    if (link) {
      // The link's target comes as the data.
      std::string collected;
      for (;;) {
        char header[8];
        if (!read_exact(in_, header, sizeof header)) return false;
        uint32_t id = get(header), length = get(header + 4);
        if (id == kDone) {
          mtime = length;
          break;
        }
        if (id != kData || length > kSyncMaxData || collected.size() + length > kSyncMaxPath) return false;
        std::string chunk(length, '\0');
        if (!read_exact(in_, chunk.data(), length)) return false;
        collected += chunk;
      }
      if (error_number == 0 && symlinkat(collected.c_str(), parent, name.c_str()) != 0) error_number = errno;
    } else if (!take_data(fd, &error_number, &mtime)) {
      if (fd >= 0) close(fd);
      if (parent >= 0) close(parent);
      return false;
    }
    if (fd >= 0) {
      if (error_number == 0) {
        timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
        if (mtime != 0) futimens(fd, times);
      }
      if (close(fd) != 0 && error_number == 0) error_number = errno;
    }
    if (parent >= 0) close(parent);
    if (error_number != 0) return fail(why(path, error_number));
    std::string reply;
    put(&reply, kOkay);
    put(&reply, 0);
    return write_all(out_, reply);
  }

  int in_;
  int out_;
  const std::vector<std::string>& roots_;
};

}  // namespace

std::vector<std::string> phone_partitions() {
  return {"/system", "/data", "/productinfo", "/cache", "/storage", "/sdcard"};
}

int serve_sync(int in, int out, const std::vector<std::string>& roots) {
  return Service(in, out, roots).run();
}

}  // namespace vphone::adb
