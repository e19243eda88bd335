/*
 * Serves file requests read from one descriptor and answers on another, below a PhoneRoot.
 * Service::run() reads a header of id and length, then a path, and hands it to the handler for
 * that id. Handlers put the path through phone_path(), which admits only places in the given
 * partitions, before PhoneRoot opens or stats it. A handler returns false when the stream can no
 * longer be used, which ends the session; a file error alone does not end it.
 */
#include "adb_sync.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "phone_root.h"

namespace vphone::adb {

namespace {

// Packs the letters lowest byte first, as get() reads them from the stream, so ids compare as
// plain integers: "STAT" is 0x54415453. The array type takes a literal of exactly four letters and
// its NUL.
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
  Service(int in, int out, const PhoneRoot& root, const std::vector<std::string>& partitions)
      : in_(in), out_(out), root_(root), partitions_(partitions) {}

  // Gives 0 when the client quits or the input ends at a header, 1 when a request is malformed or
  // its handler reports a broken stream.
  int run() {
    for (;;) {
      char header[8];
      if (!read_exact(in_, header, sizeof header)) return 0;
      uint32_t id = get(header);
      uint32_t length = get(header + 4);
      if (id == kQuit) return 0;
      if (id != kStat && id != kList && id != kRecv && id != kSend) return 1;
      // Checked before the string is made, so the client's number cannot ask for a huge
      // allocation.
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
  // `path` as the phone path it names below the sandbox's root: empty
  // names and "." dropped, and only when it lies in one of the partitions
  // (its first name) and holds no "..". Empty when it does not.
  std::string phone_path(const std::string& path) const {
    // "/data//./tmp/" becomes "/data/tmp". A ".." is refused even where it would stay inside, and
    // "/" alone gives an empty result, as no partition matches it.
    if (path.empty() || path[0] != '/') return {};
    std::string clean;
    size_t at = 1;
    while (at <= path.size()) {
      size_t next = path.find('/', at);
      if (next == std::string::npos) next = path.size();
      std::string name = path.substr(at, next - at);
      at = next + 1;
      if (name.empty() || name == ".") continue;
      if (name == "..") return {};
      clean += "/" + name;
    }
    for (const std::string& partition : partitions_) {
      // The added slash keeps "/database" from passing for "/data".
      if (clean == partition || clean.compare(0, partition.size() + 1, partition + "/") == 0) return clean;
    }
    return {};
  }

  // Opens `path` through the phone's root, one name at a time and never
  // through a link; -1 with errno (EACCES for a place outside the
  // partitions, ELOOP for a link on the way).
  int open_inside(const std::string& path, int flags) const {
    std::string phone = phone_path(path);
    if (phone.empty()) {
      errno = EACCES;
      return -1;
    }
    return root_.open_file(phone, flags, 0, nullptr);
  }

  // Returns whether the reply was sent, not false for the failure itself, so a handler can return
  // this and leave the session running.
  bool fail(const std::string& message) {
    std::string reply;
    put(&reply, kFail);
    put(&reply, static_cast<uint32_t>(message.size()));
    reply += message;
    return write_all(out_, reply);
  }

  static std::string why(const std::string& path, int error_number) {
    if (error_number == EACCES) return "'" + path + "': outside the phone's partitions or not permitted";
    if (error_number == ELOOP || error_number == EXDEV) {
      return "'" + path + "': refused, a link on the way (the sync service follows none)";
    }
    return "'" + path + "': " + std::strerror(error_number);
  }

  bool stat_request(const std::string& path) {
    // The entry itself, a link as a link (it is not followed).
    struct stat st {};
    std::string phone = phone_path(path);
    // A missing or refused path is answered with three zeros, not with FAIL; a mode of 0 tells the
    // client there is nothing.
    bool found = !phone.empty() && root_.stat(phone, &st);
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
    // fdopendir() takes over the descriptor when it succeeds, and closedir() then closes it; after
    // a failure it must be closed here.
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
    // DONE has the shape of a DENT with its four numbers zero. A directory that cannot be opened
    // gives this alone, with no FAIL.
    for (int i = 0; i < 4; ++i) put(&reply, 0);
    return write_all(out_, reply);
  }

  bool recv_request(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; it is cleared once the
    // file is known to be a regular one.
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
        // close() may change errno. DATA may already be out by now: the FAIL then ends the
        // transfer in place of DONE.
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
    std::string phone = phone_path(path);
    // "/data/a/b.txt" gives the parent "/data/a" and the name "b.txt"; "/data" has its last slash
    // at 0 and is refused as a directory.
    size_t slash = phone.find_last_of('/');
    if (phone.empty() || slash == 0) {
      errno = phone.empty() ? EACCES : EISDIR;  // outside, or a partition itself
      return -1;
    }
    *name = phone.substr(slash + 1);
    std::string parent = phone.substr(0, slash);
    struct stat st {};
    // The partition itself must already be a directory, so that nothing is made under one that is
    // missing: for "/data/a" this looks at "/data".
    if (!root_.stat(parent.substr(0, parent.find('/', 1)), &st) || !S_ISDIR(st.st_mode)) {
      errno = ENOENT;
      return -1;
    }
    return root_.open_dir(parent, true, nullptr);
  }

  // Reads the client's DATA chunks up to DONE; each goes to `fd` while it
  // is >= 0. False when the request stream breaks.
  bool take_data(int fd, int* write_errno, uint32_t* mtime) {
    // DATA is read to the end even when nothing can be written, so that a FAIL comes after the
    // whole request and the next header is found where run() expects it. The number after DONE is
    // the modification time, not a length.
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
      // The first write error is kept and later chunks are dropped. EIO is used when a write of 0
      // bytes left no errno.
      if (fd >= 0 && *write_errno == 0 && !write_all(fd, chunk)) *write_errno = errno ? errno : EIO;
    }
  }

  bool send_request(const std::string& request) {
    // The last comma splits, since a path may hold commas: "/data/a,b.txt,33188" is the path
    // "/data/a,b.txt" with mode 33188, octal 0100644, a regular file with 0644.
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
          // Set after close(), which may change errno, since the checks below read it: ENOENT
          // alone leads to creating a file.
          errno = EINVAL;
        } else if (ftruncate(fd, 0) != 0 || fcntl(fd, F_SETFL, 0) != 0) {
          int saved = errno;
          close(fd);
          fd = -1;
          errno = saved;
        }
      }
      if (fd < 0 && errno == ENOENT) {
        // O_EXCL makes this fail if the name has appeared since the open above, link or not,
        // instead of writing to it. The umask still applies to the mode; an existing file keeps
        // its own.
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
        // Set after the last write, which would move the time again; with 0 the file keeps the
        // time of the write.
        if (mtime != 0) futimens(fd, times);
      }
      // close() can report a delayed write error, so OKAY waits for it.
      if (close(fd) != 0 && error_number == 0) error_number = errno;
    }
    if (parent >= 0) close(parent);
    if (error_number != 0) return fail(why(path, error_number));
    std::string reply;
    put(&reply, kOkay);
    put(&reply, 0);
    return write_all(out_, reply);
  }

  // Neither descriptor is closed by the class; the root and the partitions are held by reference
  // and must outlive it.
  int in_;
  int out_;
  const PhoneRoot& root_;
  const std::vector<std::string>& partitions_;
};

}  // namespace

// phone_path() compares against these as they are written: absolute, one name each, no slash at
// the end.
std::vector<std::string> phone_partitions() {
  return {"/system", "/data", "/productinfo", "/cache", "/storage", "/sdcard"};
}

int serve_sync(int in, int out, const PhoneRoot& root, const std::vector<std::string>& partitions) {
  return Service(in, out, root, partitions).run();
}

}  // namespace vphone::adb
