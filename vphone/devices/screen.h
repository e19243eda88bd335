// The phone's screen: the scan-out buffer the display hardware shows last
// (the framebuffer's panned buffer, or the ADF buffer posted last) and
// whether the panel is blanked. The framebuffer and ADF models report to
// it; the scenario runner and the viewer read it (capture()).
//
// Pixels are read as the panel shows them: 3- and 4-byte pixels by the
// colour layout the display reports (bit offset and length of red, green
// and blue in the little-endian pixel; ADF's RX24 and the default
// framebuffer have them in bytes 0, 1 and 2), 2-byte pixels as RGB 565.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vphone {

class StateTree;

// A memfd mapped into vphone, shared with the program (which maps it
// itself through the bridge). Freed with the last reference, so a buffer
// the screen still shows outlives the program's connection.
class SharedMemory {
 public:
  // A memfd of at least `size` bytes (rounded up to whole pages), zeroed.
  static std::shared_ptr<SharedMemory> create(const char* name, size_t size, std::string* error);
  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  int fd() const { return fd_; }
  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }  // the mapped size (whole pages)

 private:
  SharedMemory() = default;
  int fd_ = -1;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// What the screen shows at one moment: width x height pixels, 3 bytes
// (R, G, B) each, row after row. Empty (0 x 0) when nothing has been shown.
struct ScreenImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  bool blank = false;
  std::string source;  // "fb", "adf" or "" (nothing shown yet)
  int buffer = -1;     // which buffer of the source
  uint64_t generation = 0;

  const uint8_t* pixel(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

// Where a pixel's colours are: bit offset and length of each, as
// fb_var_screeninfo reports them.
struct PixelLayout {
  int red_offset = 0, red_length = 8;
  int green_offset = 8, green_length = 8;
  int blue_offset = 16, blue_length = 8;
  bool operator==(const PixelLayout&) const = default;
};

class Screen {
 public:
  // `state` (may be null) gets display.source, display.buffer, display.blank.
  explicit Screen(StateTree* state);

  // Shows `height` rows of `width` pixels of `memory` from `offset`, rows
  // `stride` bytes apart. False (nothing changes) when that lies outside
  // the memory or the depth is not 2, 3 or 4 bytes.
  bool show(std::shared_ptr<SharedMemory> memory, size_t offset, int width, int height, int stride,
            int bytes_per_pixel, const std::string& source, int buffer, const PixelLayout& layout = {});
  void set_blank(bool blank);
  // Nothing shown (a phone starting up).
  void clear();

  ScreenImage capture() const;
  // Changes with every show(); waits up to `timeout` for a change after
  // `seen`, returning the generation then.
  uint64_t generation() const;
  uint64_t wait_change(uint64_t seen, std::chrono::milliseconds timeout) const;
  bool blank() const;

 private:
  StateTree* state_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::shared_ptr<SharedMemory> memory_;
  size_t offset_ = 0;
  int width_ = 0, height_ = 0, stride_ = 0, bytes_per_pixel_ = 0;
  PixelLayout layout_;
  std::string source_;
  int buffer_ = -1;
  bool blank_ = false;
  uint64_t generation_ = 0;
};

}  // namespace vphone
