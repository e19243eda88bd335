// The framebuffer device /dev/graphics/fb0.
//
// Mimics the Linux fbdev character device: FBIOGET_VSCREENINFO,
// FBIOGET_FSCREENINFO, FBIOPUT_VSCREENINFO and FBIOPAN_DISPLAY (a new y
// offset pans the display to another part of the memory: the buffer
// shown), FBIOBLANK and mmap of the device memory. Faithful: the geometry,
// depth, colour layout, memory length and virtual height are the
// profile's; a y offset that would show rows past the virtual resolution,
// a change of resolution or depth, a blank level out of range and a
// mapping past the memory are refused with EINVAL, as drivers without mode
// setting do; a driver without panning (ypanstep 0) refuses every y offset
// but 0, as fb_pan_display does; the memory is one memfd that the program
// maps and vphone reads, so direct drawing into the shown buffer is seen
// at once; the panel shows pixels by the colour layout the device reports
// (a BGR panel shows a program's red byte as blue), so the screen and its
// shots are what the panel would show; FBIOPUT_VSCREENINFO may take the
// profile's driver time (the state key display.fb.put_cost_ms changes it
// while the phone runs: a driver that starts waiting longer for its panel)
// and wait for the next vertical blank.
// Simplified: the virtual height is the profile's frames, or as many whole
// frames as the memory holds; there is no x panning and no palette;
// FBIOPAN_DISPLAY does not wait for a vertical blank; the wait of
// FBIOPUT_VSCREENINFO holds the bridge thread (other nodes' ioctls wait
// behind it, input events do not).
#pragma once

#include <linux/fb.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "bridge.h"
#include "display_profile.h"
#include "screen.h"

namespace vphone {

class FramebufferNode : public DeviceNode {
 public:
  // `fb` with its defaults already resolved (xres, yres, line_length,
  // memory non-zero). `shown_at_start`: the panel scans out buffer 0 from
  // power-on (a phone without ADF).
  FramebufferNode(const FramebufferProfile& fb, std::shared_ptr<Screen> screen, bool shown_at_start);
  bool create(std::string* error);
  // A reboot: back to y offset 0, unblanked.
  void reset();

  int on_ioctl(BridgeConnection& connection, IoctlCall& call) override;
  int on_mmap(BridgeConnection& connection, uint64_t offset, uint64_t length, int* memfd,
              uint64_t* map_offset) override;

  // The y offset last set (for tests and the viewer).
  uint32_t yoffset() const;
  // What each FBIOPUT_VSCREENINFO from now on takes before it answers
  // (the one in progress keeps its time).
  void set_put_cost(int ms) { put_cost_ms_ = ms; }

 private:
  void show_locked();
  void put_delay() const;

  FramebufferProfile fb_;
  std::atomic<int> put_cost_ms_;
  std::shared_ptr<Screen> screen_;
  bool shown_at_start_;
  std::shared_ptr<SharedMemory> memory_;
  mutable std::mutex mutex_;
  fb_var_screeninfo var_{};
  bool shown_ = false;
};

}  // namespace vphone
