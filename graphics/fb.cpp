// The framebuffer display backend (/dev/graphics/fb0): one mapping of the
// device memory, double-buffered by panning when it holds two frames, else
// one in-memory frame copied to the screen on every flip.
//
// The colour layout the device reports is printed, not used: the
// primitives draw 4-byte red, green, blue pixels, and gr_init refuses a
// surface of any other depth. A device whose memory is smaller than the
// frame it describes is refused here, so no drawing reaches past the
// mapping.
#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "graphics/graphics.h"

// The framebuffer's records: the variable information is all 32-bit
// fields; the fixed information has two unsigned longs (68 bytes on the
// phone's 32-bit processor).
static_assert(sizeof(fb_var_screeninfo) == 160);
static_assert(sizeof(long) != 4 || sizeof(fb_fix_screeninfo) == 68);

namespace {

struct FbState {
  int fd = -1;
  fb_var_screeninfo vi{};
  DrawSurface buffers[2]{};
  bool double_buffered = false;
  DrawSurface* drawing = nullptr;  // the surface handed out for drawing
  int drawing_index = 0;           // buffer being drawn (double-buffer mode)
  uint8_t* mapping = nullptr;
  size_t mapping_size = 0;
};

static FbState g_fb;

static DisplayBackend g_fb_backend = {fb_backend_init, fb_backend_flip, fb_backend_blank, fb_backend_exit};

}  // namespace

DisplayBackend* fb_backend() { return &g_fb_backend; }

DrawSurface* fb_backend_init(DisplayBackend* backend) {
  int fd = open("/dev/graphics/fb0", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    std::perror("cannot open fb0");
    return nullptr;
  }
  fb_fix_screeninfo fi{};
  fb_var_screeninfo vi{};
  if (ioctl(fd, FBIOGET_FSCREENINFO, &fi) < 0 || ioctl(fd, FBIOGET_VSCREENINFO, &vi) < 0) {
    std::fprintf(stderr, "failed to get fb0 info\n");
    close(fd);
    return nullptr;
  }
  std::printf(
      "fb0 reports (possibly inaccurate):\n"
      "  vi.bits_per_pixel = %d\n"
      "  vi.red.offset   = %3d   .length = %3d\n"
      "  vi.green.offset = %3d   .length = %3d\n"
      "  vi.blue.offset  = %3d   .length = %3d\n",
      vi.bits_per_pixel, vi.red.offset, vi.red.length, vi.green.offset, vi.green.length, vi.blue.offset,
      vi.blue.length);
  const size_t frame = static_cast<size_t>(vi.yres) * fi.line_length;
  if (frame == 0 || frame > fi.smem_len) {
    // The device describes a frame bigger than its memory: drawing it
    // would write past the mapping.
    std::fprintf(stderr, "framebuffer memory too small: %u bytes for %u rows of %u\n", fi.smem_len, vi.yres,
                 fi.line_length);
    FT_LOGE_TEXT("mmitest framebuffer refused: %u bytes of memory for %u rows of %u bytes", fi.smem_len, vi.yres,
                 fi.line_length);
    close(fd);
    return nullptr;
  }
  void* map = mmap(nullptr, fi.smem_len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    std::fprintf(stderr, "failed to mmap framebuffer\n");
    close(fd);
    return nullptr;
  }
  auto* bits = static_cast<uint8_t*>(map);
  std::memset(bits, 0, fi.smem_len);

  FbState& fb = g_fb;
  fb = FbState{};
  fb.vi = vi;
  fb.mapping = bits;
  fb.mapping_size = fi.smem_len;
  DrawSurface& b0 = fb.buffers[0];
  b0.width = static_cast<int32_t>(vi.xres);
  b0.height = static_cast<int32_t>(vi.yres);
  b0.stride = static_cast<int32_t>(fi.line_length);
  b0.bytes_per_pixel = static_cast<int32_t>(vi.bits_per_pixel / 8);
  b0.data = bits;
  std::memset(b0.data, 0, frame);

  if (2 * frame > fi.smem_len) {
    fb.double_buffered = false;
    auto* memory = static_cast<DrawSurface*>(std::malloc(sizeof(DrawSurface)));
    auto* pixels = static_cast<uint8_t*>(std::malloc(frame));
    if (memory == nullptr || pixels == nullptr) {
      std::fprintf(stderr, "failed to allocate in-memory surface\n");
      std::free(memory);
      std::free(pixels);
      munmap(map, fi.smem_len);
      close(fd);
      fb = FbState{};
      return nullptr;
    }
    *memory = b0;
    memory->data = pixels;
    fb.drawing = memory;
  } else {
    fb.double_buffered = true;
    fb.buffers[1] = b0;
    fb.buffers[1].data = bits + frame;
    fb.drawing = &fb.buffers[1];
  }
  std::memset(fb.drawing->data, 0, frame);
  fb.fd = fd;
  fb_show_buffer(0);
  std::printf("framebuffer: %d (%d x %d)\n", fd, b0.width, b0.height);
  fb_backend_blank(backend, 1);
  fb_backend_blank(backend, 0);
  return fb.drawing;
}

void fb_show_buffer(int n) {
  FbState& fb = g_fb;
  if (!fb.double_buffered || n < 0 || n > 1) return;
  fb.vi.yoffset = static_cast<uint32_t>(n * fb.buffers[0].height);
  fb.vi.bits_per_pixel = static_cast<uint32_t>(fb.buffers[0].bytes_per_pixel * 8);
  if (ioctl(fb.fd, FBIOPUT_VSCREENINFO, &fb.vi) < 0) std::fprintf(stderr, "active fb swap failed\n");
  if (!gr_direct_draw) fb.drawing_index = 1 - n;
}

DrawSurface* fb_backend_flip(DisplayBackend*) {
  FbState& fb = g_fb;
  if (fb.drawing == nullptr) return nullptr;
  if (fb.double_buffered) {
    fb_show_buffer(fb.drawing_index);
    fb.drawing = &fb.buffers[fb.drawing_index];
  } else {
    std::memcpy(fb.buffers[0].data, fb.drawing->data,
                static_cast<size_t>(fb.buffers[0].height) * fb.buffers[0].stride);
  }
  return fb.drawing;
}

void fb_backend_blank(DisplayBackend*, int on) {
  if (ioctl(g_fb.fd, FBIOBLANK, on ? FB_BLANK_POWERDOWN : FB_BLANK_UNBLANK) < 0)
    std::fprintf(stderr, "ioctl(): blank\n");
}

void fb_backend_exit(DisplayBackend*) {
  FbState& fb = g_fb;
  if (fb.fd >= 0) close(fb.fd);
  fb.fd = -1;
  if (!fb.double_buffered && fb.drawing != nullptr) {
    std::free(fb.drawing->data);
    std::free(fb.drawing);
  }
  // The mapping stays: a surface handed out earlier may still be drawn on.
  fb.drawing = nullptr;
}
