// The phone's flush: what sync() and the shell's `sync` do on the virtual
// phone. On a phone sync() writes back the phone's own partitions; here
// those are directories of the state directory on the workstation, so a
// flush of every file system of the workstation (the kernel's sync()) is
// far more than the phone asked for. This flushes the file systems that
// hold the phone's directories (syncfs), each once, which writes back
// every change the phone made to them.
//
// Raw system calls only: the preload calls this from its own sync(), where
// its open() and close() must not be entered again.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

static inline void phone_sync() {
  static const char* const kPhoneDirs[] = {"/data", "/productinfo", "/cache", "/storage", "/sdcard", "/system"};
  dev_t done[sizeof kPhoneDirs / sizeof kPhoneDirs[0]];
  unsigned done_count = 0;
  for (const char* dir : kPhoneDirs) {
    const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd < 0) continue;  // a directory this phone has not got
    struct stat st;
    bool seen = syscall(SYS_fstat, fd, &st) != 0;
    for (unsigned i = 0; !seen && i < done_count; ++i) seen = done[i] == st.st_dev;
    if (!seen) {
      syscall(SYS_syncfs, fd);
      done[done_count++] = st.st_dev;
    }
    syscall(SYS_close, fd);
  }
}
