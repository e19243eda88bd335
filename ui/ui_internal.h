// The screen UI's own names shared between its files (and its unit tests):
// the geometry computation, the key queue's append,
// the input thread's per-event step and the touch layer's device record.
// Nothing outside ui/ uses these.
#pragma once

#include <sys/time.h>

#include "ui/ui.h"

// ---- console ---------------------------------------------------------------

// Computes the geometry from the drawing surface and the font (the part of
// ui_init after graphics and input are up).
void ui_compute_geometry();

// ---- key queue -------------------------------------------------------------

constexpr int kKeyQueueSize = 256;

// Appends a code when there is room and signals the condition.
void ui_queue_key(int code);


// One event as the input thread handles it after reading it: the touch
// layer, the trackball accumulator, the debounce and the queue. `now` is
// the wall-clock time the event was read.
void ui_process_input_event(int fd, input_event* event, const timeval& now);

// ---- touch virtual keys ----------------------------------------------------

struct VirtualKey {
  int code;
  int centre_x;
  int centre_y;
  int width;
  int height;
};

constexpr int kMaxVirtualKeys = 32;
constexpr int kTouchSlots = 8;

struct TouchDevice {
  int fd;  // -1 while the slot is free
  int is_touch;
  int x_min, x_max, y_min, y_max;
  int x, y;  // last accepted position, in screen pixels
  int slot;
  int contacts;
  int tracking_id;
  int x_seen, y_seen, mt_report_seen, tracking_seen;
  VirtualKey keys[kMaxVirtualKeys];
  int key_count;
};

// Sets a device up from its axis ranges: is_touch, and for a touch panel
// its virtual keys, the board file's (board_path, null for none) first and
// the built-in line after them.
void touch_device_setup(TouchDevice* dev, int fd, const input_absinfo& x, const input_absinfo& y,
                        const char* board_path);
// Parses virtual-key lines ("0x01:code:x:y:w:h:..."), the six-field groups
// running on from line to line, appending to dev->keys (32 at most).
void touch_parse_key_lines(TouchDevice* dev, const char* const* lines, int count);
// Contact tracking for one event of a touch panel.
void touch_handle_event(TouchDevice* dev, input_event* event);
// The tap-to-key step at the end of a touch.
void touch_release(TouchDevice* dev, input_event* event);
