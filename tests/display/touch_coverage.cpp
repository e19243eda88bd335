// The touch panel coverage test: a band of 32 rectangles around the screen's
// border, each turning green once the finger has been sampled inside it;
// when all are covered the test passes by itself. A worker reads the panel
// straight from its input device and draws the finger's path in direct-draw
// mode; the main thread only waits for the deciding key (volume down
// passes, power fails, volume up leaves without a result).
//
// Points one past the screen: grid lines that end at x = W or y = H lose
// that end point (the point primitive leaves out what is off the surface),
// and a panel reporting its maximum is kept on the last column or row by
// tp_scale, so a finger on the very edge still covers the edge cell.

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
static constexpr int kColumnCells = 11;
static constexpr int kRowCells = 5;
static constexpr int kAllCells = 2 * kColumnCells + 2 * kRowCells;  // 32
static constexpr int kPollMs = 1000;

// ---- state ----
struct Point {
  int x, y;
};

// Corners top-left, top-right, bottom-left, bottom-right.
struct Cell {
  Point tl, tr, bl, br;
  int covered;
};

static int screen_w, screen_h;
static int rect_w, rect_h;
static int tp_width, tp_height;  // the panel's maxima
static Cell left_cells[kColumnCells];
static Cell right_cells[kColumnCells];
static Cell top_cells[kRowCells];
static Cell bottom_cells[kRowCells];
static int rect_cnt;
static Point current_point, last_point;
static std::atomic<unsigned char> tp_running;

static Cell make_cell(int left, int top, int right, int bottom) {
  return Cell{{left, top}, {right, top}, {left, bottom}, {right, bottom}, 0};
}

void tp_setup_geometry() {
  screen_w = gr_fb_width();
  screen_h = gr_fb_height();
  rect_w = screen_w / kRowCells;
  rect_h = screen_h / kColumnCells;
  tp_width = screen_w;
  tp_height = screen_h;
  current_point = last_point = Point{0, 0};
}

bool tp_read_panel_range(int fd) {
  input_absinfo x_info{}, y_info{};
  if (ioctl(fd, EVIOCGABS(ABS_MT_POSITION_X), &x_info) < 0 ||
      ioctl(fd, EVIOCGABS(ABS_MT_POSITION_Y), &y_info) < 0)
    return false;
  tp_width = x_info.maximum;
  tp_height = y_info.maximum;
  return true;
}

int area_rectangle_init() {
  const int W = screen_w, H = screen_h;
  FT_LOGD("width=%d, height=%d", W, H);
  FT_LOGD("rect_w=%d, rect_h=%d", rect_w, rect_h);
  ui_set_color(UI_COLOR_RED);

  ui_draw_line(0, 0, 0, H);
  ui_draw_line(rect_w, 0, rect_w, H);
  for (int k = 1; k <= kColumnCells; ++k) {
    int top = (k - 1) * rect_h;
    left_cells[k - 1] = make_cell(0, top, rect_w, k * rect_h);
    ui_draw_line(0, top, rect_w, top);
  }

  ui_draw_line(W - rect_w, 0, W - rect_w, H);
  ui_draw_line(W - 1, 0, W - 1, H);
  for (int k = 1; k <= kColumnCells; ++k) {
    int top = (k - 1) * rect_h;
    right_cells[k - 1] = make_cell(W - rect_w, top, W - 1, k * rect_h);
    ui_draw_line(W - rect_w, top, W - 1, top);
  }

  ui_draw_line(rect_w, 0, W - rect_w, 0);
  ui_draw_line(0, rect_h, W, rect_h);
  for (int k = 1; k <= kRowCells; ++k) {
    int left = (k - 1) * rect_w;
    top_cells[k - 1] = make_cell(left, 0, k * rect_w, rect_h);
    ui_draw_line(left, 0, left, rect_h);
  }
  // The corner cells of the rows lie inside the columns.
  top_cells[0].covered = 1;
  top_cells[kRowCells - 1].covered = 1;

  ui_draw_line(0, 10 * rect_h, W, 10 * rect_h);
  ui_draw_line(0, 11 * rect_h, W, 11 * rect_h);
  for (int k = 1; k <= kRowCells; ++k) {
    int left = (k - 1) * rect_w;
    bottom_cells[k - 1] = make_cell(left, 10 * rect_h, k * rect_w, 11 * rect_h);
    ui_draw_line(left, 10 * rect_h, left, 11 * rect_h);
  }
  bottom_cells[0].covered = 1;
  bottom_cells[kRowCells - 1].covered = 1;

  rect_cnt = 4;
  gr_flip();
  return rect_cnt;
}

// The cell holding (x, y), first rule that applies; null for none.
static Cell* cell_at(int x, int y) {
  if (rect_w <= 0 || rect_h <= 0 || x < 0 || y < 0) return nullptr;
  if (x <= rect_w) {
    int i = y / rect_h;
    return i < kColumnCells ? &left_cells[i] : nullptr;
  }
  if (x >= screen_w - rect_w && x < screen_w) {
    int i = y / rect_h;
    return i < kColumnCells ? &right_cells[i] : nullptr;
  }
  int column = x / rect_w;
  if (column >= kRowCells) return nullptr;
  if (y <= rect_h) return &top_cells[column];
  if (y >= 10 * rect_h && y <= 11 * rect_h) return &bottom_cells[column];
  return nullptr;
}

int area_rectangle_check(int x, int y) {
  Cell* cell = cell_at(x, y);
  if (cell != nullptr && !cell->covered) {
    cell->covered = 1;
    ui_set_color(UI_COLOR_GREEN);
    ui_draw_line(cell->tl.x, cell->tl.y, cell->tr.x, cell->tr.y);
    ui_draw_line(cell->tl.x, cell->tl.y, cell->bl.x, cell->bl.y);
    ui_draw_line(cell->tr.x, cell->tr.y, cell->br.x, cell->br.y);
    ui_draw_line(cell->bl.x, cell->bl.y, cell->br.x, cell->br.y);
    ++rect_cnt;
    FT_LOGD("rect_cnt=%d", rect_cnt);
  }
  if (rect_cnt < kAllCells) return rect_cnt;
  // Every later sample queues another pass key; the next key wait of the
  // program empties the queue.
  ui_push_key(UI_PUSH_PASS);
  return rect_cnt;
}

void tp_handle_event(const input_event& event) {
  if (event.type == EV_SYN) {
    if (event.code == SYN_REPORT) FT_LOGD("mmitest SYN_RP:%d", event.value);
    if (event.code == SYN_MT_REPORT) FT_LOGD("mmitest SYN_MT_RP:%d", event.value);
    return;
  }
  if (event.type != EV_ABS) return;
  if (event.code == ABS_MT_POSITION_X) {
    current_point.x = tp_scale(event.value, screen_w, tp_width);
    return;
  }
  if (event.code != ABS_MT_POSITION_Y) return;
  current_point.y = tp_scale(event.value, screen_h, tp_height);
  // Less than half a cell (rounded up) in both directions: too little
  // movement to draw.
  if (std::abs(last_point.x - current_point.x) <= rect_w - rect_w / 2 &&
      std::abs(last_point.y - current_point.y) <= rect_h - rect_h / 2) {
    return;
  }
  ui_set_color(UI_COLOR_WHITE);
  if (last_point.x != 0 && last_point.y != 0) {
    ui_draw_line(last_point.x, last_point.y, current_point.x, current_point.y);
    area_rectangle_check(current_point.x, current_point.y);
    gr_flip();
  }
  last_point = current_point;
}

// ---- worker ----
static void* tp_thread(void*) {
  const char* name = nullptr;
  int fd = tp_open_panel(__func__, &name);
  if (fd < 0) {
    tp_queue_fail_key(tp_running);
    return nullptr;
  }
  current_point = last_point = Point{0, 0};
  if (!tp_read_panel_range(fd)) {
    FT_LOGD("mmitest can not get absinfo");
    tp_queue_fail_key(tp_running);
    close(fd);
    return nullptr;
  }
  FT_LOGD("mmitest tp_width=%d, tp_height=%d", tp_width, tp_height);
  while (tp_running) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kPollMs) <= 0) continue;
    input_event event{};
    if (read(fd, &event, sizeof event) != static_cast<ssize_t>(sizeof event)) continue;
    tp_handle_event(event);
  }
  // The main thread has stopped waiting; the next key wait drops this.
  ui_push_key(UI_PUSH_FAIL);
  close(fd);
  return nullptr;
}

// ---- entry function ----

// The deciding keys: volume down (pass, also queued by the worker), power
// (fail, also queued on a panel failure) and volume up (leave).
static bool tp_deciding_key(int key) {
  return key == UI_KEY_VOLUME_DOWN || key == UI_KEY_VOLUME_UP || key == UI_KEY_POWER;
}

int test_tp_start() {
  tp_setup_geometry();
  virtual_key_lock = 1;
  gr_set_direct_draw(1);
  ui_clear_screen();
  area_rectangle_init();

  tp_running = 1;
  pthread_t worker;
  bool started = pthread_create(&worker, nullptr, tp_thread, nullptr) == 0;
  if (!started) FT_LOGE(1, "mmitest create tp thread failed");

  // The button wait without buttons takes volume up for a middle button
  // that is not there and refuses it, and it empties the queue each time
  // it starts, which could drop the worker's pass key; so the queue is
  // emptied once here and keys are taken one by one.
  ui_clear_key_queue();
  timespec deadline{time(nullptr), 0};
  int key = -1;
  while (!tp_deciding_key(key)) key = ui_wait_key(&deadline);
  hide_pass_button = 0;

  tp_running = 0;
  if (started) pthread_join(worker, nullptr);
  if (key == UI_KEY_POWER) save_result(CASE_TEST_TP, RESULT_FAIL);
  if (key == UI_KEY_VOLUME_DOWN) save_result(CASE_TEST_TP, RESULT_PASS);
  virtual_key_lock = 0;
  gr_set_direct_draw(0);
  return key;
}
