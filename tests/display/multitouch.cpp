// The multi-touch test: two yellow squares in opposite corners; the operator
// picks both up with one finger each and drags them towards each other, and
// the test passes by itself once they are close. A worker reads the panel
// straight from its input device (opened and scaled as the coverage test
// does) and redraws the screen in direct-draw mode; the main thread only
// waits for the deciding key.
//
// The panel reports the fingers one after the other, so two successive
// evaluated points stand for the two fingers: far apart and each on a
// square means both squares are picked up; after that a point near a
// square moves it, and the screen is redrawn once both have moved.

// ---- includes ----
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "base/log.h"
#include "base/results.h"
#include "graphics/graphics.h"
#include "tests/display/display_tests.h"
#include "ui/ui.h"

// ---- constants ----
static constexpr int kPollMs = 1000;
static constexpr const char* kTitle = "- 多点触摸";
static constexpr const char* kInstruction = "请同时触摸移动两个方框,使之靠近";

// ---- state ----
struct Point {
  int x, y;
};

static int screen_w, screen_h;
static int half;  // half the side of a square
static int tp_width, tp_height;
static Point first_start, second_start;  // initial centres
static Point first_centre, second_centre;
static Point first_pending, second_pending;
static int first_moved, second_moved;
static int grabbed;
static Point current_point, last_point;
static int x_received;
static std::atomic<unsigned char> multitouch_running;

void multitouch_setup() {
  screen_w = gr_fb_width();
  screen_h = gr_fb_height();
  half = screen_h >> 4;
  const int a = screen_h >> 3;
  first_start = Point{screen_w - a, screen_h / 4};
  second_start = Point{a, screen_h - a};
  first_centre = first_start;
  second_centre = second_start;
  first_moved = second_moved = 0;
  grabbed = 0;
  current_point = last_point = Point{0, 0};
  x_received = 0;
  tp_width = screen_w;
  tp_height = screen_h;
}

int multitouch_read_panel_range(int fd) {
  input_absinfo x_info{}, y_info{};
  if (ioctl(fd, EVIOCGABS(ABS_MT_POSITION_X), &x_info) < 0) return 1;
  if (ioctl(fd, EVIOCGABS(ABS_MT_POSITION_Y), &y_info) < 0) return 2;
  tp_width = x_info.maximum;
  tp_height = y_info.maximum;
  return 0;
}

void multitouch_draw_boxes(int x1, int y1, int x2, int y2) {
  gr_color(33, 16, 28, 255);
  gr_fill(0, 0, screen_w, screen_h);
  ui_clear_screen();
  ui_show_title(kTitle);
  ui_set_color(UI_COLOR_GREEN);
  ui_show_text(2, 0, kInstruction);
  // gr_fill drops a square that would reach past an edge.
  ui_set_color(UI_COLOR_YELLOW);
  gr_fill(x1 - half, y1 - half, x1 + half, y1 + half);
  gr_fill(x2 - half, y2 - half, x2 + half, y2 + half);
  gr_flip();
}

// Strictly within `d` of `centre` in both directions.
static bool near(Point p, Point centre, int d) {
  return std::abs(p.x - centre.x) < d && std::abs(p.y - centre.y) < d;
}

static void evaluate_point(Point c, Point l) {
  if (l.x == 0 || l.y == 0) return;
  if (!grabbed) {
    bool apart = std::abs(l.x - c.x) > screen_w - 3 * (screen_h >> 3) &&
                 std::abs(l.y - c.y) > screen_h / 2;
    bool l_on = near(l, first_start, half) || near(l, second_start, half);
    bool c_on = near(c, first_start, half) || near(c, second_start, half);
    if (apart && l_on && c_on) {
      first_pending = l;
      second_pending = c;
      multitouch_draw_boxes(l.x, l.y, c.x, c.y);
      gr_flip();
      first_centre = l;
      second_centre = c;
      grabbed = 1;
    }
    return;
  }
  const int t = 2 * half;
  if (near(c, first_centre, t)) {
    first_pending = c;
    first_moved = 1;
  } else if (near(c, second_centre, t)) {
    second_pending = c;
    second_moved = 1;
  }
  if (!(first_moved && second_moved)) return;
  multitouch_draw_boxes(second_pending.x, second_pending.y, first_pending.x, first_pending.y);
  gr_flip();
  first_centre = first_pending;
  second_centre = second_pending;
  first_moved = second_moved = 0;
  if (std::abs(first_centre.x - second_centre.x) < 4 * half &&
      std::abs(first_centre.y - second_centre.y) < 8 * half) {
    ui_set_color(UI_COLOR_WHITE);
    ui_show_text(screen_h / 140, screen_w / 36 - 6, "测试成功!");
    gr_flip();
    sleep(1);
    ui_push_key(UI_PUSH_PASS);
  }
}

void multitouch_handle_event(const input_event& event) {
  if (event.type == EV_SYN) {
    x_received = 0;
    if (event.code == SYN_REPORT) FT_LOGD("mmitest SYN_RP:%d\n", event.value);
    if (event.code == SYN_MT_REPORT) FT_LOGD("mmitest SYN_MT_RP:%d\n", event.value);
    return;
  }
  if (event.type != EV_ABS) return;
  if (event.code == ABS_MT_POSITION_X) {
    current_point.x = tp_scale(event.value, screen_w, tp_width);
    x_received = 1;
  } else if (event.code == ABS_MT_POSITION_Y) {
    current_point.y = tp_scale(event.value, screen_h, tp_height);
    if (x_received) {
      evaluate_point(current_point, last_point);
      last_point = current_point;
    }
  } else {
    x_received = 0;
  }
}

// ---- worker ----
static void* multitouch_thread(void*) {
  const char* name = nullptr;
  int fd = tp_open_panel(__func__, &name);
  if (fd < 0) {
    tp_queue_fail_key(multitouch_running);
    return nullptr;
  }
  current_point = last_point = Point{0, 0};
  const int missing = multitouch_read_panel_range(fd);
  if (missing == 1) FT_LOGE(1, "mmitest can not get absinfo\n");
  if (missing == 2) FT_LOGE(2, "mmitest can not get absinfo");
  if (missing != 0) {
    tp_queue_fail_key(multitouch_running);
    close(fd);
    return nullptr;
  }
  FT_LOGD("mmitest [%s]tp width=%d, height=%d", name, tp_width, tp_height);
  while (multitouch_running) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kPollMs) <= 0) continue;
    input_event event{};
    if (read(fd, &event, sizeof event) != static_cast<ssize_t>(sizeof event)) continue;
    multitouch_handle_event(event);
  }
  // The main thread has left its key wait; the next one drops this.
  ui_push_key(UI_PUSH_FAIL);
  close(fd);
  return nullptr;
}

// ---- entry function ----
int test_multi_touch_start() {
  multitouch_setup();
  virtual_key_lock = 1;
  gr_set_direct_draw(1);
  ui_clear_screen();
  ui_show_title(kTitle);
  ui_set_color(UI_COLOR_GREEN);
  ui_show_text(2, 0, kInstruction);
  multitouch_draw_boxes(first_start.x, first_start.y, second_start.x, second_start.y);

  multitouch_running = 1;
  pthread_t worker;
  bool started = pthread_create(&worker, nullptr, multitouch_thread, nullptr) == 0;
  if (!started) FT_LOGE(3, "mmitest create multitouch thread failed");

  int result = ui_handle_button(nullptr, nullptr, nullptr);
  multitouch_running = 0;
  virtual_key_lock = 0;
  gr_set_direct_draw(0);
  if (started) pthread_join(worker, nullptr);
  save_result(CASE_TEST_MULTITOUCH, result);
  return result;
}
