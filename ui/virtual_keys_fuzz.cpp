// Fuzz target: the board's virtual-key file as the touch layer reads it when
// a panel first reports, followed by a tap on the centre of every key it
// declared (the values come from the file, so they may be anything) and on
// the corners of the screen.
#include <linux/input.h>

#include <cstddef>
#include <cstdint>

#include "platform/testing/memory_file.h"
#include "ui/test_surface.h"
#include "ui/ui_internal.h"

static void send(TouchDevice* dev, uint16_t type, uint16_t code, int value) {
  input_event event{};
  event.type = type;
  event.code = code;
  event.value = value;
  touch_handle_event(dev, &event);
}

static void tap(TouchDevice* dev, int x, int y) {
  send(dev, EV_ABS, ABS_MT_TRACKING_ID, 1);
  send(dev, EV_ABS, ABS_MT_POSITION_X, x);
  send(dev, EV_ABS, ABS_MT_POSITION_Y, y);
  send(dev, EV_SYN, SYN_REPORT, 0);
  send(dev, EV_ABS, ABS_MT_TRACKING_ID, -1);
  send(dev, EV_SYN, SYN_REPORT, 0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemoryScreen screen(720, 1280);
  static TouchDevice dev;
  input_absinfo x{};
  input_absinfo y{};
  x.maximum = 719;
  y.maximum = 1279;
  {
    MemoryFile file(data, size);
    touch_device_setup(&dev, 3, x, y, file.path());
  }
  if (dev.key_count < 0 || dev.key_count > kMaxVirtualKeys) __builtin_trap();
  int keys = dev.key_count;
  for (int i = 0; i < keys; ++i) tap(&dev, dev.keys[i].centre_x, dev.keys[i].centre_y);
  tap(&dev, 0, 0);
  tap(&dev, 719, 1279);
  ui_clear_key_queue();
  return 0;
}
