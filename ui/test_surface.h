// Unit-test scaffolding for the screen UI: an in-memory display of a chosen
// size that gr_flip presents to (counting the frames), the built-in font,
// the geometry computed from both, helpers that read the screen and the
// key queue, and a driver for calls that wait for keys.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "graphics/graphics.h"
#include "ui/ui.h"
#include "ui/ui_internal.h"

struct Rgb8 {
  uint8_t r, g, b;
  bool operator==(const Rgb8&) const = default;
};

class MemoryScreen {
 public:
  // Installs a width x height surface as gr_draw with a single-buffer
  // backend, unpacks the font and computes the UI geometry.
  MemoryScreen(int width, int height);
  ~MemoryScreen();
  MemoryScreen(const MemoryScreen&) = delete;
  MemoryScreen& operator=(const MemoryScreen&) = delete;

  Rgb8 pixel(int x, int y) const;
  // Pixels of colour c in x1 <= x < x2, y1 <= y < y2.
  int count(Rgb8 c, int x1, int y1, int x2, int y2) const;
  void fill(Rgb8 c);
  int frames() const;

 private:
  std::vector<uint8_t> memory_;
  DrawSurface surface_{};
};

// Every key waiting in the queue, oldest first; the queue is left empty.
std::vector<int> drain_keys();

// Runs a call that waits for keys (a menu, a button wait) on a thread of
// its own and feeds it keys one at a time, each once the call is back
// waiting for the next.
class WaitingCall {
 public:
  explicit WaitingCall(std::function<int()> call);
  ~WaitingCall();
  WaitingCall(const WaitingCall&) = delete;
  WaitingCall& operator=(const WaitingCall&) = delete;
  // Queues a key and waits until the call has handled it. False when the
  // call returned instead.
  bool press(int key);
  // The same for whatever keys `queue_keys` puts in the queue (a worker's
  // ui_push_key, say).
  bool send(const std::function<void()>& queue_keys);
  bool done() const { return done_; }
  // Waits for the call's result.
  int result();

  // The call's thread in the key wait (see test_surface.cpp).
  struct Waits {
    std::atomic<uint64_t> entered{0};  // stamp of the last entry
    std::atomic<bool> inside{false};
  };

 private:
  void wait_until_waiting(uint64_t after);
  std::thread thread_;
  std::atomic<bool> done_{false};
  Waits waits_;
  int result_ = -100;
};

// ui_show_menu on a WaitingCall.
std::function<int()> show_menu_call(const char* title, const char* const* items, int root,
                                    int initial_sel, int itemnum);
