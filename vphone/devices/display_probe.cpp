// A small program run inside the phone's sandbox by display_test: it opens
// the display and the input devices with the program's own graphics and
// input layer (gr_init, gr_text, gr_flip, ev_init, ev_get_input) and
// writes what it saw to /productinfo/probe.txt, one "name=value" line each,
// ending with "done=MODE". It exits once it has reported.
//
//   display_probe flips [direct]   gr_init, three flips: which surfaces came back
//   display_probe text             draws coloured text rows and flips
//   display_probe events           ev_init, waits for /productinfo/go, drains events
//   display_probe timed-flip       gr_init, waits for /productinfo/go, times one flip
//   display_probe caps             the input devices' names, ids and ranges
//   display_probe operator         shows a screen and answers keys, taps and
//                                  the trackball on it (until stopped)
#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "graphics/graphics.h"

static FILE* g_report;

static void report(const char* name, const std::string& value) {
  std::fprintf(g_report, "%s=%s\n", name, value.c_str());
  std::fflush(g_report);
}

// Surfaces by order of first appearance: "A", "B", ...
static std::string surface_name(std::vector<uint8_t*>* seen, DrawSurface* s) {
  if (!s) return "none";
  for (size_t i = 0; i < seen->size(); ++i) {
    if ((*seen)[i] == s->data) return std::string(1, static_cast<char>('A' + i));
  }
  seen->push_back(s->data);
  return std::string(1, static_cast<char>('A' + seen->size() - 1));
}

static bool init_display() {
  int r = gr_init();
  report("gr_init", std::to_string(r));
  if (r != 0) return false;
  report("backend", gr_get_backend() == fb_backend() ? "fb" : "adf");
  report("size", std::to_string(gr_fb_width()) + "x" + std::to_string(gr_fb_height()));
  return true;
}

static void probe_flips(bool direct) {
  if (!init_display()) return;
  std::vector<uint8_t*> seen;
  if (direct) gr_set_direct_draw(1);
  std::string sequence = surface_name(&seen, gr_get_draw_surface());
  for (int i = 0; i < 3; ++i) {
    gr_flip();
    sequence += "," + surface_name(&seen, gr_get_draw_surface());
  }
  report("surfaces", sequence);
  if (direct) {
    // Drawn after the last flip and never flipped: seen only because the
    // surface drawn is the one shown.
    gr_color(255, 255, 0, 255);
    gr_text(0, 139, "DIRECT");
  }
}

static void probe_timed_flip() {
  if (!init_display()) return;
  while (access("/productinfo/go", F_OK) != 0) usleep(5000);
  timespec start{}, end{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  gr_flip();
  clock_gettime(CLOCK_MONOTONIC, &end);
  report("flip_ms", std::to_string((end.tv_sec - start.tv_sec) * 1000 + (end.tv_nsec - start.tv_nsec) / 1000000));
}

static void probe_text() {
  if (!init_display()) return;
  gr_color(33, 16, 28, 255);
  gr_clear();
  gr_color(62, 30, 51, 255);
  gr_fill(0, 0, gr_fb_width(), 70);
  gr_color(235, 214, 228, 255);
  gr_text(0, 52, "- 屏幕");
  gr_color(0, 255, 0, 255);
  gr_text(0, 104, "测试成功!");
  gr_color(201, 143, 182, 255);
  gr_fill(0, 104, gr_fb_width(), 139);
  gr_color(17, 9, 14, 255);
  gr_text(0, 139, "2 Key test");
  gr_flip();
}

static std::string device_name(int fd) {
  char name[80] = "";
  if (ioctl(fd, EVIOCGNAME(sizeof name), name) < 0) return "?";
  return name;
}

static std::string list_events() {
  std::string order;
  if (DIR* dir = opendir("/dev/input")) {
    while (dirent* e = readdir(dir)) {
      if (std::strncmp(e->d_name, "event", 5) == 0) order += (order.empty() ? "" : ",") + std::string(e->d_name);
    }
    closedir(dir);
  }
  return order;
}

static void probe_events() {
  report("order", list_events());
  ev_init();
  report("devices", std::to_string(ev_device_count()));
  input_event ev;
  std::memset(&ev, 0x5A, sizeof ev);
  report("empty", std::to_string(ev_get_input(&ev, 1)) + (ev.type == 0x5A5A ? ",untouched" : ",written"));
  report("ready", "1");
  while (access("/productinfo/go", F_OK) != 0) usleep(5000);
  std::string events;
  for (int fd; (fd = ev_get_input(&ev, 1)) >= 0;) {
    if (ev.type == EV_SYN) continue;
    events += (events.empty() ? "" : ";") + device_name(fd) + ":" + std::to_string(ev.type) + ":" +
              std::to_string(ev.code) + ":" + std::to_string(ev.value);
  }
  report("events", events);
}

static void probe_caps() {
  for (int i = 0; i < 32; ++i) {
    std::string path = "/dev/input/event" + std::to_string(i);
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) break;
    std::string key = "event" + std::to_string(i);
    input_id id{};
    ioctl(fd, EVIOCGID, &id);
    unsigned long types = 0;
    ioctl(fd, EVIOCGBIT(0, sizeof types), &types);
    uint8_t keys[KEY_MAX / 8 + 1] = {};
    ioctl(fd, EVIOCGBIT(EV_KEY, sizeof keys), keys);
    std::string value = device_name(fd) + " bus=" + std::to_string(id.bustype) + " types=" + std::to_string(types);
    value += std::string(" power=") + ((keys[KEY_POWER / 8] >> (KEY_POWER % 8)) & 1 ? "1" : "0");
    input_absinfo x{}, y{};
    if (ioctl(fd, EVIOCGABS(ABS_MT_POSITION_X), &x) == 0 && ioctl(fd, EVIOCGABS(ABS_MT_POSITION_Y), &y) == 0)
      value += " x=" + std::to_string(x.minimum) + ".." + std::to_string(x.maximum) + " y=" +
               std::to_string(y.minimum) + ".." + std::to_string(y.maximum);
    report(key.c_str(), value);
    close(fd);
  }
}

// One text row: cleared to the background, then the text, then shown.
static void show_row(int y, int r, int g, int b, const std::string& text) {
  gr_color(33, 16, 28, 255);
  gr_fill(0, y - 35, gr_fb_width(), y);
  gr_color(r, g, b, 255);
  gr_text(0, y, text.c_str());
  gr_flip();
  // The other buffer gets the same row, so that what is shown stays.
  gr_color(33, 16, 28, 255);
  gr_fill(0, y - 35, gr_fb_width(), y);
  gr_color(r, g, b, 255);
  gr_text(0, y, text.c_str());
}

static void probe_operator() {
  if (!init_display()) return;
  for (int i = 0; i < 2; ++i) {
    gr_color(33, 16, 28, 255);
    gr_clear();
    gr_color(0, 255, 0, 255);
    gr_text(0, 104, "测试成功!");
    gr_color(255, 255, 255, 255);
    gr_text(18, 139, "ready");
    gr_flip();
  }
  ev_init();
  report("ready", "1");
  // Positions stay from frame to frame: a protocol B panel reports only
  // the axis that changed.
  int x = -1, y = -1, x_max = 0, y_max = 0;
  bool moved = false;
  for (;;) {
    input_event ev;
    int fd = ev_get_input(&ev, 0);
    if (ev.type == EV_KEY && ev.code != BTN_TOUCH && ev.value == 1) {
      show_row(174, 255, 255, 0, "KEY " + std::to_string(ev.code));
    } else if (ev.type == EV_REL && ev.code == REL_Y) {
      show_row(244, 255, 255, 255, "BALL " + std::to_string(ev.value));
    } else if (ev.type == EV_ABS && (ev.code == ABS_MT_POSITION_X || ev.code == ABS_MT_POSITION_Y)) {
      input_absinfo info{};
      ioctl(fd, EVIOCGABS(ev.code), &info);
      const bool is_x = ev.code == ABS_MT_POSITION_X;
      (is_x ? x : y) = ev.value;
      (is_x ? x_max : y_max) = info.maximum - info.minimum;
      moved = true;
    } else if (ev.type == EV_SYN && moved && x >= 0 && y >= 0 && x_max > 0 && y_max > 0) {
      // As the program scales: value * size / range.
      show_row(209, 255, 0, 0, "TAP " + std::to_string(x * gr_fb_width() / x_max) + "," +
                                   std::to_string(y * gr_fb_height() / y_max));
      moved = false;
    }
  }
}

int main(int argc, char** argv) {
  g_report = std::fopen("/productinfo/probe.txt", "a");
  if (!g_report) return 1;
  std::string what = argc > 1 ? argv[1] : "";
  std::string arg = argc > 2 ? argv[2] : "";
  if (what == "flips") probe_flips(arg == "direct");
  if (what == "text") probe_text();
  if (what == "events") probe_events();
  if (what == "timed-flip") probe_timed_flip();
  if (what == "caps") probe_caps();
  if (what == "operator") probe_operator();
  report("done", what);
  std::fclose(g_report);
  return 0;
}
