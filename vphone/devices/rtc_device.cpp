// The phone's wall clock (see rtc.h).
#include "rtc_device.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "clock_page.h"

namespace vphone {

namespace {

long long clock_ns(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Accepts the text only if all of it is one finite number, and leaves *out alone otherwise.
bool parse_number(const std::string& text, double* out) {
  if (text.empty() || text.size() > 32) return false;
  char* end = nullptr;
  // strtod reports a range error only through errno and never clears it, so an old error would
  // otherwise reject a good number.
  errno = 0;
  double v = std::strtod(text.c_str(), &end);
  // The end check refuses "1x" and text with an embedded null byte; isfinite refuses "inf" and
  // "nan", which strtod itself accepts.
  if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

}  // namespace

bool parse_clock_rate(const std::string& text, double* out) {
  double v = 0;
  // Both limits are allowed. NaN would slip through these comparisons, but parse_number has
  // already refused it.
  if (!parse_number(text, &v) || v < 0 || v > 1000) return false;
  *out = v;
  return true;
}

bool parse_clock_offset(const std::string& text, double* out) {
  double v = 0;
  // The bound keeps nanoseconds within 64 bits: 3.2e9 seconds is 3.2e18 ns, and even a step from
  // one limit to the other, 6.4e18, stays under the 9.2e18 maximum.
  if (!parse_number(text, &v) || std::fabs(v) > 3.2e9) return false;
  *out = v;
  return true;
}

Rtc::~Rtc() { detach(); }

bool Rtc::attach(PhoneContext& phone, std::string* error) {
  state_ = &phone.state;
  // The profile's [state] may seed both keys; the defaults are a clock
  // that keeps the host's time.
  double rate = 1.0, offset = 0.0;
  state_->declare_default("rtc.rate", "1", KeyType::numbers(1));
  state_->declare_default("rtc.offset", "0", KeyType::integer(-(1LL << 40), 1LL << 40));
  // A bad seeded value makes attach fail, unlike a bad later change, which the watch ignores.
  if (!parse_clock_rate(state_->get("rtc.rate"), &rate) ||
      !parse_clock_offset(state_->get("rtc.offset"), &offset)) {
    *error = "rtc: rtc.rate must be a number from 0 to 1000 and rtc.offset a number of seconds";
    return false;
  }
  if (!start(phone.root, kClockPagePath, rate, offset, error)) return false;
  // Registered last, so a failed attach leaves no callback holding this object. One watch serves
  // both keys, hence the key tests inside.
  watch_id_ = state_->watch("rtc", [this](const std::string& key, const std::string& value) {
    double v = 0;
    // A text that is no clock setting leaves the clock as it runs.
    if (key == "rtc.rate" && parse_clock_rate(value, &v)) set_rate(v);
    if (key == "rtc.offset" && parse_clock_offset(value, &v)) set_offset(v);
  });
  return true;
}

bool Rtc::start(const PhoneRoot& root, const std::string& phone_file, double rate, double offset_s,
                std::string* error) {
  // A new file each start: whatever the program left in its place goes.
  std::string why;
  // O_EXCL makes the open fail if something reappears at the path after the removal, so the page
  // is never an existing file.
  int fd = root.remove(phone_file, &why)
               ? root.open_file(phone_file, O_RDWR | O_CREAT | O_EXCL, 0644, &why)
               : -1;
  // The new file is empty; ftruncate gives it its full length in zeros, without which touching the
  // mapping would raise SIGBUS. The zeros also keep the magic unset for now.
  if (fd < 0 || ftruncate(fd, sizeof(ClockPage)) != 0) {
    *error = "rtc: cannot create the clock page: " + (fd < 0 ? why : std::string(strerror(errno)));
    if (fd >= 0) close(fd);
    return false;
  }
  void* m = mmap(nullptr, sizeof(ClockPage), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // The mapping keeps the file's memory alive, so the descriptor is not needed any more.
  close(fd);
  if (m == MAP_FAILED) {
    *error = "rtc: cannot map " + phone_file + ": " + strerror(errno);
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  page_ = m;
  rate_ = rate;
  offset_s_ = offset_s;
  write_anchor(clock_ns(CLOCK_REALTIME) + static_cast<long long>(offset_s * 1e9),
               clock_ns(CLOCK_MONOTONIC), rate);
  // Stored last with release order, so a reader that loads the magic with acquire order also sees
  // the complete first anchor.
  __atomic_store_n(&static_cast<ClockPage*>(page_)->magic, kClockMagic, __ATOMIC_RELEASE);
  return true;
}

// The watch goes before the page, and outside mutex_, which its callback locks too. Clearing both
// members makes a second call harmless, as when the destructor follows an explicit detach.
void Rtc::detach() {
  if (state_ && watch_id_) state_->unwatch(watch_id_);
  watch_id_ = 0;
  std::lock_guard<std::mutex> lock(mutex_);
  if (page_) munmap(page_, sizeof(ClockPage));
  page_ = nullptr;
}

// Publishes an anchor as a sequence lock. The caller must hold mutex_, so there is one writer, and
// page_ must be mapped.
void Rtc::write_anchor(long long wall_ns, long long mono_ns, double rate) {
  ClockPage* p = static_cast<ClockPage*>(page_);
  uint32_t seq = __atomic_load_n(&p->seq, __ATOMIC_RELAXED);
  // An odd number marks an update in progress: 0 goes to 1 here and to 2 at the end. A reader that
  // meets an odd or changed number has to read again. The fence keeps the new fields from showing
  // before the odd number.
  __atomic_store_n(&p->seq, seq + 1, __ATOMIC_RELAXED);
  __atomic_thread_fence(__ATOMIC_RELEASE);
  __atomic_store_n(&p->anchor_wall_ns, wall_ns, __ATOMIC_RELAXED);
  __atomic_store_n(&p->anchor_mono_ns, mono_ns, __ATOMIC_RELAXED);
  // The rate is held in millionths: 0.5 is stored as 500000.
  __atomic_store_n(&p->rate_micro, static_cast<int64_t>(std::llround(rate * 1e6)), __ATOMIC_RELAXED);
  __atomic_store_n(&p->seq, seq + 2, __ATOMIC_RELEASE);
}

long long Rtc::now_ns() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Without a page, before start or after detach, the host's time stands in.
  if (!page_) return clock_ns(CLOCK_REALTIME);
  const ClockPage* p = static_cast<const ClockPage*>(page_);
  long long since = clock_ns(CLOCK_MONOTONIC) - p->anchor_mono_ns;
  return p->anchor_wall_ns + vphone::scaled_ns(since, p->rate_micro);
}

// Re-anchors at the present simulated time so the new rate applies only from here. If 10 s at rate
// 1 led from 100 to 110, then 5 s at rate 2 give 120; keeping the old anchor would give 130.
void Rtc::set_rate(double rate) {
  // Read before locking because now_ns takes mutex_ itself, and a std::mutex cannot be locked
  // twice by one thread.
  long long wall = now_ns();
  std::lock_guard<std::mutex> lock(mutex_);
  if (!page_) return;
  rate_ = rate;
  write_anchor(wall, clock_ns(CLOCK_MONOTONIC), rate);
}

void Rtc::set_offset(double offset_s) {
  long long wall = now_ns();
  std::lock_guard<std::mutex> lock(mutex_);
  if (!page_) return;
  // Only the difference is added: going from 60 to 90 jumps 30 s, and setting 90 again moves
  // nothing. Time gained or lost through earlier rates is kept.
  wall += static_cast<long long>((offset_s - offset_s_) * 1e9);
  offset_s_ = offset_s;
  write_anchor(wall, clock_ns(CLOCK_MONOTONIC), rate_);
}

}  // namespace vphone
