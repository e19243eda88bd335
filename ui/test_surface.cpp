// The in-memory display and the menu driver of the UI unit tests.
#include "ui/test_surface.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>

// ---- when a call waits for a key --------------------------------------------
//
// ui_wait_key blocks in pthread_cond_timedwait while the queue is empty. The
// test binary's own pthread_cond_timedwait, defined here, stamps every entry
// of a WaitingCall's thread with a clock of its own and notes that the
// thread is inside, then waits in the C library's. A stamp later than the
// moment a key was queued means the thread has taken that key and waits
// again: it only waits with the queue empty, which it checks under the
// queue's lock, the lock the key went in under.

namespace {
std::atomic<uint64_t> g_wait_clock{0};
thread_local WaitingCall::Waits* t_waits = nullptr;
}  // namespace

extern "C" int pthread_cond_timedwait(pthread_cond_t* cond, pthread_mutex_t* mutex, const timespec* deadline) {
  using Real = int (*)(pthread_cond_t*, pthread_mutex_t*, const timespec*);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "pthread_cond_timedwait"));
  WaitingCall::Waits* waits = t_waits;
  if (waits != nullptr) {
    waits->entered = ++g_wait_clock;
    waits->inside = true;
  }
  int rc = real(cond, mutex, deadline);
  if (waits != nullptr) waits->inside = false;
  return rc;
}

static DrawSurface* memory_surface;
static std::atomic<int> flipped_frames;

static DrawSurface* memory_init(DisplayBackend*) { return memory_surface; }
static DrawSurface* memory_flip(DisplayBackend*) {
  ++flipped_frames;
  return memory_surface;
}
static void memory_blank(DisplayBackend*, int) {}
static void memory_exit(DisplayBackend*) {}
static DisplayBackend memory_backend = {memory_init, memory_flip, memory_blank, memory_exit};

MemoryScreen::MemoryScreen(int width, int height) {
  memory_.assign(static_cast<size_t>(width) * height * 4, 0);
  surface_ = {width, height, width * 4, 4, memory_.data()};
  memory_surface = &surface_;
  gr_draw = &surface_;
  gr_backend = &memory_backend;
  gr_x_offset = 0;
  gr_y_offset = 0;
  gr_direct_draw = 0;
  flipped_frames = 0;
  EXPECT_EQ(gr_font_init(), 0);
  ui_compute_geometry();
}

MemoryScreen::~MemoryScreen() {
  gr_draw = nullptr;
  gr_backend = nullptr;
  memory_surface = nullptr;
}

Rgb8 MemoryScreen::pixel(int x, int y) const {
  const uint8_t* p = surface_.data + static_cast<size_t>(y) * surface_.stride + x * 4;
  return {p[0], p[1], p[2]};
}

int MemoryScreen::count(Rgb8 c, int x1, int y1, int x2, int y2) const {
  int n = 0;
  for (int y = y1; y < y2; ++y) {
    for (int x = x1; x < x2; ++x) {
      if (pixel(x, y) == c) ++n;
    }
  }
  return n;
}

void MemoryScreen::fill(Rgb8 c) {
  gr_color(c.r, c.g, c.b, 255);
  gr_clear();
}

int MemoryScreen::frames() const { return flipped_frames; }

std::vector<int> drain_keys() {
  std::vector<int> keys;
  for (;;) {
    // A deadline long past: an empty queue times out at once.
    timespec deadline{0, 0};
    int key = ui_wait_key(&deadline);
    if (key == UI_WAIT_TIMEOUT) break;
    keys.push_back(key);
  }
  return keys;
}

WaitingCall::WaitingCall(std::function<int()> call) {
  const uint64_t start = ++g_wait_clock;
  thread_ = std::thread([this, call] {
    t_waits = &waits_;
    result_ = call();
    done_ = true;
  });
  wait_until_waiting(start);
}

WaitingCall::~WaitingCall() {
  if (thread_.joinable()) {
    // End whatever still waits: back and power leave a button wait or a
    // submenu; volume up chooses an item of the root menu.
    while (!done_) {
      ui_queue_key(UI_KEY_BACK);
      ui_queue_key(UI_KEY_POWER);
      ui_queue_key(UI_KEY_VOLUME_UP);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    thread_.join();
  }
}

void WaitingCall::wait_until_waiting(uint64_t after) {
  // The call is ready for the next key once it waits in ui_wait_key again,
  // having entered that wait after `after` (or has returned).
  for (;;) {
    if (done_) return;
    if (waits_.inside && waits_.entered > after) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool WaitingCall::send(const std::function<void()>& queue_keys) {
  if (done_) return false;
  queue_keys();
  wait_until_waiting(++g_wait_clock);
  return !done_;
}

bool WaitingCall::press(int key) {
  return send([key] { ui_queue_key(key); });
}

int WaitingCall::result() {
  if (thread_.joinable()) thread_.join();
  return result_;
}

std::function<int()> show_menu_call(const char* title, const char* const* items, int root,
                                    int initial_sel, int itemnum) {
  return [=] { return ui_show_menu(title, items, root, initial_sel, itemnum); };
}
