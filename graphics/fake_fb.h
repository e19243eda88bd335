// A stand-in framebuffer kernel for unit tests and benchmarks: linked into
// a test binary, it answers the framebuffer ioctls on the descriptors of a
// memory file opened as /dev/graphics/fb0, and records the pans and blanks
// the backend asks for. Every other open and ioctl goes to the kernel.
#pragma once

#include <linux/fb.h>

#include <string>
#include <vector>

namespace fake_fb {

struct Device {
  fb_var_screeninfo var{};
  fb_fix_screeninfo fix{};
  std::vector<unsigned> pans;    // y offset of every FBIOPUT_VSCREENINFO
  std::vector<int> blanks;       // every FBIOBLANK argument
  bool fail_pan = false;
};

// Creates the device memory (smem_len bytes) as a temporary file that the
// next opens of /dev/graphics/fb0 (or of path()) reach; installs geometry.
Device* install(unsigned xres, unsigned yres, unsigned line_length, unsigned bits_per_pixel, unsigned smem_len);
// The temporary file standing for the node.
const std::string& path();
// Removes the device: opens of /dev/graphics/fb0 fail with ENOENT again.
void remove();

}  // namespace fake_fb
