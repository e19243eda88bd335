// The display, touch and indicator screens: their entry functions, and the
// names they share among their files and with their unit tests.
//
// The touch coverage and multi-touch screens read the touch panel straight
// from its input device on a worker thread; the helpers below open it the
// same way for both and map its positions to screen pixels.
#pragma once

#include <linux/input.h>

#include <atomic>

// ---- indicators (led.cpp, vibrator_backlight.cpp) ----------------------------

// Writes value as decimal text (no newline) to the attribute at path; an
// attribute that cannot be opened is logged and skipped.
void LedSetValue(const char* path, int value);
// Maxima of the two backlights: -1 when the attribute cannot be opened, 0
// when it reads empty.
int max_lcd_backlight();
int max_key_backlight();
void en_lcd_backlight(int level);
void en_key_backlight(int level);
// 0, or -1 when the vibrator's attribute cannot be opened.
int enable_vibrator(int milliseconds);

// ---- touch panel (touch_panel.cpp) -----------------------------------------

// Opens the configured touch device ("Ts" entry), else the first of the
// built-in controller names that opens. Logs on behalf of `caller` and
// returns -1 when there is no configured name or nothing opens; the
// caller then queues the fail key. `*used` names the device opened.
int tp_open_panel(const char* caller, const char** used);

// A panel position on an axis with maximum `panel_max` as a pixel of a
// screen `screen_size` pixels wide: value * size / max, truncated; 0 when
// the maximum is 0. The result is kept on the screen: a panel reporting
// its maximum (or more) gives the last pixel, a negative value the first.
int tp_scale(int value, int screen_size, int panel_max);

// Queues the fail key for a worker that gives up on the panel. The
// screen's key wait empties the queue as it begins, so the key goes in
// only once the main thread is waiting (or the screen has already ended,
// `running` cleared, when the next wait drops it anyway).
void tp_queue_fail_key(const std::atomic<unsigned char>& running);

// ---- touch coverage screen (touch_coverage.cpp) ----------------------------

// The screen's geometry from the drawing surface, with the panel range
// equal to the screen; the path is reset. test_tp_start's first step.
void tp_setup_geometry();
// Takes the panel's range (its multi-touch axes' maxima) from its device,
// which the screen scales points from; false when the device does not say.
bool tp_read_panel_range(int fd);
// Computes the 32 cells, draws the grid, presents it; returns the covered
// count (4).
int area_rectangle_init();
// Marks the cell holding (x, y); returns the covered count, or queues the
// pass key once all 32 are covered (the result is then 32).
int area_rectangle_check(int x, int y);
// One event read from the panel.
void tp_handle_event(const input_event& event);

// ---- multi-touch screen (multitouch.cpp) -----------------------------------

// Geometry and state as test_multi_touch_start sets them up, panel range
// equal to the screen.
void multitouch_setup();
// Takes the panel's range from its device: 0, or 1 / 2 when the device
// does not say its X / Y range.
int multitouch_read_panel_range(int fd);
void multitouch_draw_boxes(int x1, int y1, int x2, int y2);
void multitouch_handle_event(const input_event& event);

// ---- entry functions -------------------------------------------------------

int test_lcd_start();
int test_tp_start();
int test_multi_touch_start();
int test_key_start();
int test_vb_bl_start();
int test_led_start();
