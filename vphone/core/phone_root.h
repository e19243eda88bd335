// The phone's file system as vphone reaches it from outside the sandbox:
// every path below the state directory is resolved from a descriptor of
// that directory, one path at a time, and no symbolic link is followed on
// the way (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS; O_NOFOLLOW
// at each step on a kernel without openat2). The program inside may plant
// links, FIFOs or huge files anywhere it can write (/data, /cache,
// /productinfo, /dev, ...); vphone runs with the workstation user's rights,
// so a path it followed blindly could make it read, overwrite or delete a
// host file. Removal is unlinkat() on the resolved parent, which removes a
// link and never what it points to.
//
// A refused link is the phone's fault: the error text says so, and the
// caller logs it to the phone's log.
//
// Paths are phone paths ("/cache/recovery/command"); "/" is the state
// directory itself. A PhoneRoot is a cheap copy (the descriptor is shared).
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace vphone {

class PhoneRoot {
 public:
  PhoneRoot() = default;
  // Opens `state_dir` (which must exist) as the root.
  bool open(const std::string& state_dir, std::string* error);
  bool ok() const { return fd_ != nullptr; }
  // A root opened at `dir`, not ok() when it cannot be opened (tests).
  static PhoneRoot of(const std::string& dir) {
    PhoneRoot root;
    root.open(dir, nullptr);
    return root;
  }
  // The state directory on the host, and where `phone_path` lies in it (for
  // messages, for bubblewrap's binds, and for the FUSE mount point; never
  // for opening a path the program can change).
  const std::string& dir() const { return dir_; }
  std::string host_path(const std::string& phone_path) const { return dir_ + phone_path; }

  // An O_PATH descriptor of the directory `phone_dir`, its missing
  // directories made (mode 0755) when `create`. -1 with `error` set.
  int open_dir(const std::string& phone_dir, bool create, std::string* error) const;
  // Opens the file `phone_path` (open(2) flags; O_NOFOLLOW and O_CLOEXEC are
  // always added). With O_CREAT its missing parent directories are made.
  int open_file(const std::string& phone_path, int flags, unsigned mode, std::string* error) const;

  // Reads a regular file whole; anything else (a FIFO, a device, a socket)
  // and a file over `limit` bytes are refused.
  bool read_file(const std::string& phone_path, std::string* content, std::string* error,
                 size_t limit = kReadLimit) const;
  // Writes `content` as the file (replaced; parents made) with `mode`.
  bool write_file(const std::string& phone_path, const std::string& content, unsigned mode,
                  std::string* error) const;
  // Puts the host file `from` at `phone_path`: a hard link when the state
  // directory is on its file system, a copy otherwise. What was there goes.
  bool install(const std::string& from, const std::string& phone_path, unsigned mode,
               std::string* error) const;

  // The names in the directory `phone_dir` (not "." and ".."), sorted. A
  // missing directory is an empty list, not an error; a link on the way or
  // in its place is refused.
  bool list_dir(const std::string& phone_dir, std::vector<std::string>* names,
                std::string* error) const;

  // lstat() of `phone_path`; false when it is missing or cannot be reached
  // without following a link.
  bool stat(const std::string& phone_path, struct stat* st = nullptr) const;
  // Removes the file, link, socket or empty directory `phone_path`; a
  // missing one is no error.
  bool remove(const std::string& phone_path, std::string* error) const;
  // Removes `phone_path` with everything below it, / empties the directory.
  bool remove_all(const std::string& phone_path, std::string* error) const;
  bool clear_dir(const std::string& phone_dir, std::string* error) const;
  // Makes `phone_path` a symbolic link to `target` (a phone path the
  // program resolves), replacing a link or file there in one step.
  bool make_link(const std::string& target, const std::string& phone_path,
                 std::string* error) const;
  // Makes `phone_path` a new FIFO (what stood there goes).
  bool make_fifo(const std::string& phone_path, unsigned mode, std::string* error) const;

  // Binds a non-blocking, close-on-exec Unix socket of `type` at
  // `phone_path` (mode `mode`; listening when a stream or packet socket).
  // The bind goes through the directory's descriptor, so the state
  // directory's depth does not count against the socket address's 108
  // bytes. A socket left there by an earlier run is replaced; anything else
  // is refused. Returns the descriptor, or -1 with `error` set.
  int bind_socket(const std::string& phone_path, int type, unsigned mode, std::string* error) const;

  static constexpr size_t kReadLimit = 16 << 20;

 private:
  // The parent directory of `phone_path` as an O_PATH descriptor, and the
  // last name. -1 with `error` set.
  int open_parent(const std::string& phone_path, bool create, std::string* name,
                  std::string* error) const;

  std::shared_ptr<const int> fd_;
  std::string dir_;
};

}  // namespace vphone
