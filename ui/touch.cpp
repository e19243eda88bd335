// Touch virtual keys: the program has no touch widgets, so a tap becomes a
// key code in the same queue as the hardware keys. The input thread hands
// every event to setup_virtual_keys with its device. A device's first event
// sets it up: a multi-touch panel gets a list of virtual keys (rectangles
// with a key code each) from the board's virtual-key file, when the
// configuration declares a "Menu" key, followed by the built-in layout of
// menu rows and bottom buttons. Later events track the contact; when the
// finger lifts, the event is rewritten into a key event for the virtual key
// under the last position.
//
// Contact tracking handles both kinds of multi-touch driver: those that send
// anonymous contact reports (SYN_MT_REPORT) and those that send tracking ids
// with slots. Only the first contact's position counts.
//
// The key lines use the Android virtual key map text form: six fields
// separated by ':', "0x01" then code, centre x, centre y, width and height,
// several keys one after the other in a line.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "graphics/graphics.h"
#include "ui/ui.h"
#include "ui/ui_internal.h"

static constexpr int kGroupFields = 6;
static constexpr int kMaxFields = kMaxVirtualKeys * kGroupFields;  // 192
static constexpr int kMaxBoardLines = 32;
static constexpr int kBoardLineSize = 1280;  // 1279 characters and the terminator
static constexpr int kBuiltinLineSize = 64 * 48 + 256;
static constexpr const char* kBoardFilePrefix = "/sys/board_properties/virtualkeys.";

static TouchDevice devices[kTouchSlots];
static bool devices_ready;

// The built-in line: the three bottom buttons, then one key per menu row.
static void build_builtin_line(char* line, size_t size) {
  int w = gr_fb_width();
  int h = gr_fb_height();
  int side = h >> 3;
  int half = h >> 4;
  size_t used = 0;
  auto append = [&](int code, int x, int y, int kw, int kh) {
    if (used >= size) return;
    int n = std::snprintf(line + used, size - used, "%s0x01:%d:%d:%d:%d:%d", used ? ":" : "", code,
                          x, y, kw, kh);
    if (n > 0) used += static_cast<size_t>(n);
  };
  append(KEY_VIR_PASS, half, h - half, side, side);
  append(KEY_VIR_FAIL, w - half, h - half, side, side);
  append(KEY_VIR_NEXT_PAGE, w / 2, h - half, side, side);
  for (int i = 0; i < text_tp_rows; ++i) append(i + 1, w / 2, 105 + 70 * i, w, 70);
}

void touch_parse_key_lines(TouchDevice* dev, const char* const* lines, int count) {
  int fields = dev->key_count * kGroupFields;
  int position = 0;  // place in the six-field group, running on across lines
  int skip = 0;      // fields left to throw away after a bad group start
  int values[kGroupFields - 1] = {};
  for (int l = 0; l < count && fields < kMaxFields; ++l) {
    const char* p = lines[l];
    while (fields < kMaxFields) {
      const char* end = std::strchr(p, ':');
      size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
      if (skip > 0) {
        --skip;
      } else if (position == 0) {
        if (len == 4 && std::strncmp(p, "0x01", 4) == 0) {
          position = 1;
        } else {
          // Not a group start: this group of six fields goes, and the
          // field after it is taken as a group start.
          skip = kGroupFields - 1;
        }
      } else {
        char number[16];
        size_t n = len < sizeof number - 1 ? len : sizeof number - 1;
        std::memcpy(number, p, n);
        number[n] = '\0';
        values[position - 1] = std::atoi(number);
        if (++position == kGroupFields) {
          VirtualKey& key = dev->keys[dev->key_count++];
          key = VirtualKey{values[0], values[1], values[2], values[3], values[4]};
          fields += kGroupFields;
          position = 0;
        }
      }
      if (end == nullptr) break;
      p = end + 1;
    }
  }
}

// Reads the board's virtual-key file: up to 32 lines, skipping comments and
// dropping the newline. A line longer than the buffer is cut; the rest of
// it is skipped with it. Returns the number of lines read, or -1.
static int read_board_file(const char* path, char (*lines)[kBoardLineSize]) {
  FILE* fp = std::fopen(path, "r");
  if (fp == nullptr) return -1;
  int count = 0;
  while (count < kMaxBoardLines) {
    char* line = lines[count];
    if (std::fgets(line, kBoardLineSize, fp) == nullptr) break;
    size_t len = std::strlen(line);
    if (len > 0 && line[len - 1] == '\n') {
      line[len - 1] = '\0';
    } else if (len == kBoardLineSize - 1) {
      int c;
      while ((c = std::fgetc(fp)) != EOF && c != '\n') {
      }
    }
    if (line[0] == '#') continue;
    ++count;
  }
  std::fclose(fp);
  return count;
}

void touch_device_setup(TouchDevice* dev, int fd, const input_absinfo& x, const input_absinfo& y,
                        const char* board_path) {
  *dev = TouchDevice{};
  dev->fd = fd;
  dev->tracking_id = -1;
  dev->x_min = x.minimum;
  dev->x_max = x.maximum;
  dev->y_min = y.minimum;
  dev->y_max = y.maximum;
  if (dev->x_min == dev->x_max || dev->y_min == dev->y_max) {
    dev->is_touch = 0;
    return;
  }
  dev->is_touch = 1;

  static char board[kMaxBoardLines][kBoardLineSize];
  static char builtin[kBuiltinLineSize];
  const char* lines[kMaxBoardLines + 1];
  int count = 0;
  if (board_path != nullptr) {
    int n = read_board_file(board_path, board);
    if (n < 0) {
      // Set-up is part of setup_virtual_keys; its failures carry that name.
      FT_LOGE_AS("setup_virtual_keys", 2401, "[Touch] Could not open virtual keys file");
    } else {
      for (int i = 0; i < n; ++i) lines[count++] = board[i];
    }
  }
  build_builtin_line(builtin, sizeof builtin);
  lines[count++] = builtin;
  touch_parse_key_lines(dev, lines, count);
  FT_LOGD("[Touch] fd %d: %d virtual keys", fd, dev->key_count);
}

static bool has_menu_key() {
  for (int i = 0; i < key_count && i < kMaxKeys; ++i) {
    if (std::strcmp(key_info[i].name, "Menu") == 0) return true;
  }
  return false;
}

// The first event of a descriptor: read its ranges and build its keys.
static void setup_device(TouchDevice* dev, int fd) {
  input_absinfo x{};
  input_absinfo y{};
  // A failing call leaves that range at 0..0.
  if (ioctl(fd, EVIOCGABS(ABS_MT_POSITION_X), &x) != 0) x = input_absinfo{};
  if (ioctl(fd, EVIOCGABS(ABS_MT_POSITION_Y), &y) != 0) y = input_absinfo{};
  if (x.minimum == x.maximum || y.minimum == y.maximum || !has_menu_key()) {
    touch_device_setup(dev, fd, x, y, nullptr);
    return;
  }
  char name[256] = "unknown";
  if (ioctl(fd, EVIOCGNAME(sizeof name - 1), name) < 0) {
    FT_LOGE_AS("setup_virtual_keys", 2402, "[Touch] Could not find virtual keys device name");
    // Set up as a touch panel, but without any virtual keys.
    *dev = TouchDevice{};
    dev->fd = fd;
    dev->tracking_id = -1;
    dev->x_min = x.minimum;
    dev->x_max = x.maximum;
    dev->y_min = y.minimum;
    dev->y_max = y.maximum;
    dev->is_touch = 1;
    return;
  }
  name[sizeof name - 1] = '\0';
  char path[sizeof name + 64];
  std::snprintf(path, sizeof path, "%s%s", kBoardFilePrefix, name);
  touch_device_setup(dev, fd, x, y, path);
}

void touch_release(TouchDevice* dev, input_event* event) {
  for (int i = 0; i < dev->key_count && i < kMaxVirtualKeys; ++i) {
    const VirtualKey& key = dev->keys[i];
    // Strict: a release on the border between two keys belongs to neither.
    // A later match overrides an earlier one.
    // The key's numbers come from the board file and may be anything: the
    // distances are taken in 64 bits so that no value can overflow them.
    long long dx = static_cast<long long>(key.centre_x) - dev->x;
    long long dy = static_cast<long long>(key.centre_y) - dev->y;
    if (std::llabs(dx) < key.width / 2 && std::llabs(dy) < key.height / 2) {
      event->type = EV_KEY;
      event->code = static_cast<uint16_t>(key.code);
      event->value = 2;
    }
  }
  // The tap's key, queued right after, is then the only one waiting.
  ui_clear_key_queue();
}

void touch_handle_event(TouchDevice* dev, input_event* event) {
  if (!dev->is_touch) return;
  if (event->type == EV_ABS) {
    if (event->code == ABS_MT_TRACKING_ID) {
      dev->tracking_seen = 1;
      dev->slot = 0;
      if (event->value != dev->tracking_id) {
        dev->tracking_id = event->value;
        dev->contacts += event->value >= 0 ? 1 : -1;
      }
    } else if (event->code == ABS_MT_SLOT) {
      dev->slot = event->value;
    } else if ((dev->contacts != 0 && dev->slot == 0) ||
               (dev->contacts == 0 && !(dev->x_seen && dev->y_seen))) {
      // The minimum is not subtracted: panels report from 0.
      if (event->code == ABS_MT_POSITION_X && dev->x_max != dev->x_min) {
        dev->x_seen = 1;
        dev->x = static_cast<int>(static_cast<long long>(event->value) * gr_fb_width() /
                                  (dev->x_max - dev->x_min));
      } else if (event->code == ABS_MT_POSITION_Y && dev->y_max != dev->y_min) {
        dev->y_seen = 1;
        dev->y = static_cast<int>(static_cast<long long>(event->value) * gr_fb_height() /
                                  (dev->y_max - dev->y_min));
      }
    }
  } else if (event->type == EV_SYN) {
    if (event->code == SYN_MT_REPORT) {
      dev->mt_report_seen = 1;
    } else if (event->code == SYN_REPORT) {
      bool ended = dev->mt_report_seen ? (!dev->x_seen && !dev->y_seen)
                                       : (dev->tracking_seen && dev->slot == 0 &&
                                          dev->tracking_id == -1);
      if (ended) touch_release(dev, event);
      dev->x_seen = 0;
      dev->y_seen = 0;
      dev->mt_report_seen = 0;
      dev->tracking_seen = 0;
    }
  }
}

void setup_virtual_keys(int fd, input_event* event) {
  if (!devices_ready) {
    for (TouchDevice& d : devices) d.fd = -1;
    devices_ready = true;
  }
  TouchDevice* dev = nullptr;
  for (TouchDevice& d : devices) {
    if (d.fd == fd) {
      dev = &d;
      break;
    }
  }
  if (dev == nullptr) {
    for (TouchDevice& d : devices) {
      if (d.fd == -1) {
        setup_device(&d, fd);
        dev = &d;
        break;
      }
    }
    // All slots taken by other devices: the event is left alone.
    if (dev == nullptr) return;
  }
  touch_handle_event(dev, event);
}
