// The program's wall clock on the virtual phone: time(), gettimeofday()
// and clock_gettime() of the real-time clocks read the clock model's page
// (clock_page.h), so that a scenario can stop the clock, run it fast or
// step it while the program watches it. The monotonic clocks and every
// other call stay the kernel's. Without the page (a probe run outside a
// phone) the real calls answer.
//
// Like the rest of the preload this uses libc and libdl only.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "clock_page.h"

using vphone::ClockPage;

using ClockGettime = int (*)(clockid_t, struct timespec*);
using MmapFn = void* (*)(void*, size_t, int, int, int, off_t);

static ClockGettime real_clock_gettime() {
  static ClockGettime fn;
  ClockGettime f = __atomic_load_n(&fn, __ATOMIC_ACQUIRE);
  if (!f) {
    f = reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
    __atomic_store_n(&fn, f, __ATOMIC_RELEASE);
  }
  return f;
}

// The page, mapped on first use; null when the phone has none. A failed
// attempt is not repeated.
static const ClockPage* clock_page() {
  static const ClockPage* page;
  static int tried;
  const ClockPage* p = __atomic_load_n(&page, __ATOMIC_ACQUIRE);
  if (p || __atomic_load_n(&tried, __ATOMIC_ACQUIRE)) return p;
  int saved = errno;
  int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, vphone::kClockPagePath,
                                    O_RDONLY | O_CLOEXEC));
  if (fd >= 0) {
    // The preload's own mmap is bypassed: this descriptor is a plain file.
    auto real_mmap = reinterpret_cast<MmapFn>(dlsym(RTLD_NEXT, "mmap"));
    void* m = real_mmap ? real_mmap(nullptr, sizeof(ClockPage), PROT_READ, MAP_SHARED, fd, 0)
                        : MAP_FAILED;
    syscall(SYS_close, fd);
    if (m != MAP_FAILED) {
      const ClockPage* mine = static_cast<const ClockPage*>(m);
      if (__atomic_load_n(&mine->magic, __ATOMIC_ACQUIRE) == vphone::kClockMagic) {
        const ClockPage* expected = nullptr;
        if (!__atomic_compare_exchange_n(&page, &expected, mine, false, __ATOMIC_ACQ_REL,
                                         __ATOMIC_ACQUIRE)) {
          munmap(m, sizeof(ClockPage));
        }
      } else {
        munmap(m, sizeof(ClockPage));
      }
    }
  }
  __atomic_store_n(&tried, 1, __ATOMIC_RELEASE);
  errno = saved;
  return __atomic_load_n(&page, __ATOMIC_ACQUIRE);
}

// The simulated wall time in nanoseconds; false when there is no page.
static bool simulated_ns(int64_t* out) {
  const ClockPage* page = clock_page();
  ClockGettime real = real_clock_gettime();
  if (!page || !real) return false;
  for (;;) {
    uint32_t before = __atomic_load_n(&page->seq, __ATOMIC_ACQUIRE);
    if (before & 1) continue;
    int64_t wall = __atomic_load_n(&page->anchor_wall_ns, __ATOMIC_RELAXED);
    int64_t mono = __atomic_load_n(&page->anchor_mono_ns, __ATOMIC_RELAXED);
    int64_t rate = __atomic_load_n(&page->rate_micro, __ATOMIC_RELAXED);
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    if (__atomic_load_n(&page->seq, __ATOMIC_RELAXED) != before) continue;
    struct timespec now;
    if (real(CLOCK_MONOTONIC, &now) != 0) return false;
    int64_t since = (static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec) - mono;
    *out = wall + vphone::scaled_ns(since, rate);
    return true;
  }
}

static void split_ns(int64_t ns, time_t* sec, long* frac_ns) {
  int64_t s = ns / 1000000000;
  int64_t r = ns % 1000000000;
  if (r < 0) {
    r += 1000000000;
    --s;
  }
  *sec = static_cast<time_t>(s);
  *frac_ns = static_cast<long>(r);
}

extern "C" {

int clock_gettime(clockid_t id, struct timespec* ts) __THROW {
  int64_t ns;
  if ((id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE) && simulated_ns(&ns)) {
    split_ns(ns, &ts->tv_sec, &ts->tv_nsec);
    return 0;
  }
  ClockGettime real = real_clock_gettime();
  if (!real) {
    errno = ENOSYS;
    return -1;
  }
  return real(id, ts);
}

int gettimeofday(struct timeval* __restrict tv, void* __restrict tz) __THROW {
  (void)tz;  // the kernel's time zone is not kept, as on Android
  struct timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return -1;
  tv->tv_sec = ts.tv_sec;
  tv->tv_usec = ts.tv_nsec / 1000;
  return 0;
}

time_t time(time_t* out) __THROW {
  struct timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return static_cast<time_t>(-1);
  if (out) *out = ts.tv_sec;
  return ts.tv_sec;
}

}  // extern "C"
