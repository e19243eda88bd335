// The phone's /sys: a FUSE file system served by vphone with the kernel's
// attribute semantics.
//
// - Every open of an attribute takes a fresh value from its show function;
//   reads at any offset serve that snapshot, as sysfs fills one page per open.
// - Every write(2) reaches the attribute's store function as exactly the
//   bytes written (no newline added or removed, a 1-byte write over a
//   3-byte value is a 1-byte store), whatever the file offset; truncation on
//   open (a shell's `echo 0x30 > attr`) is accepted and stores nothing.
// - Attributes, directories and symlinks can be added and removed while the
//   phone runs; unknown paths give ENOENT.
// - Permissions follow the attribute's mode: no store means writes give
//   EACCES, no show means reads give EACCES, as kernfs checks on open.
// - A read at offset 0 on a descriptor that has been read or written
//   before takes a fresh value again: the kernel's "seek to 0 and read again" way of
//   polling an attribute.
//
// Threads: the tree may be changed from any thread while mounted. Show and
// store functions run on the file system's thread (and on the caller's for
// show()) without any lock of the tree held, so they may add and remove
// nodes, their own included; they must be safe to call from several
// threads. None of them may call unmount() or destroy the SysFs, or use
// the mounted files (one thread serves them: it would wait on itself).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vphone {

class SysFs {
 public:
  // The value a read shows, made afresh for each open.
  using Show = std::function<std::string()>;
  // Receives the exact bytes of one write. Returns the number of bytes
  // taken (normally all of them) or a negative errno.
  using Store = std::function<int(const std::string& bytes)>;

  SysFs();
  ~SysFs();  // unmounts
  SysFs(const SysFs&) = delete;
  SysFs& operator=(const SysFs&) = delete;

  // Mounts the tree on `mountpoint` (an empty directory, created when
  // missing) and serves it on a thread of its own until unmount(). A stale
  // mount left there by a vphone that died (ENOTCONN) is detached first.
  bool mount(const std::string& mountpoint, std::string* error);
  // Ends serving and detaches the mount; safe to call when not mounted.
  void unmount();
  bool mounted() const;

  // Declares an attribute at `path` ("/class/leds/red/brightness"; parent
  // directories are created). `show` or `store` may be empty. `mode` holds
  // the permission bits (0644). An attribute or symlink already at `path`
  // is replaced. Returns false, changing nothing, when the path is not a
  // clean absolute path ("." and ".." components, names over 255 bytes) or
  // runs into a directory or through a non-directory.
  bool add_attribute(const std::string& path, unsigned mode, Show show, Store store);
  // An attribute holding a plain value: reads show it, writes replace it
  // with the bytes written.
  bool add_value(const std::string& path, unsigned mode, const std::string& initial);
  // Creates the directory and its parents; an existing one is kept.
  bool add_directory(const std::string& path);
  // `target` is what readlink shows ("../../devices/platform/x").
  bool add_symlink(const std::string& path, const std::string& target);
  // Removes an attribute, a symlink, or a directory with all below it
  // ("/" empties the tree). Descriptors open on a removed attribute get
  // ENODEV on write, as the kernel gives them.
  void remove(const std::string& path);
  bool exists(const std::string& path) const;
  // What a read of the attribute would show now (empty when none); the
  // plain value's current bytes for add_value attributes.
  std::string show(const std::string& path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vphone
