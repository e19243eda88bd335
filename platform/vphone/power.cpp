// Wake locks for the virtual phone, as the platform takes them: the lock's
// name written to /sys/power/wake_lock or /sys/power/wake_unlock.
#include <fcntl.h>
#include <hardware_legacy/power.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

int write_name(const char* path, const char* id) {
  if (id == nullptr) return -EINVAL;
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  ssize_t n = write(fd, id, std::strlen(id));
  int saved = errno;
  close(fd);
  return n < 0 ? -saved : static_cast<int>(n);
}

}  // namespace

extern "C" int acquire_wake_lock(int lock, const char* id) {
  if (lock != PARTIAL_WAKE_LOCK && lock != FULL_WAKE_LOCK) return -EINVAL;
  return write_name("/sys/power/wake_lock", id);
}

extern "C" int release_wake_lock(const char* id) { return write_name("/sys/power/wake_unlock", id); }
