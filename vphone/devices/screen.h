// The phone's screen: the scan-out buffer the display hardware shows last
// (the framebuffer's panned buffer, or the ADF buffer posted last) and
// whether the panel is blanked. The framebuffer and ADF models report to
// it; the scenario runner and the viewer read it (capture()).
//
// Pixels are read as the panel shows them: 3- and 4-byte pixels by the
// colour layout the display reports (bit offset and length of red, green
// and blue in the little-endian pixel; ADF's RX24 and the default
// framebuffer have them in bytes 0, 1 and 2), 2-byte pixels as RGB 565.
//
// Every presented frame, for whoever records (record()): a frame is the
// shown pixels copied at the moment they are presented, with the time.
// A pan or a post presents the buffer it names, so its frame is taken in
// the ioctl itself, before the program can draw on. A picture that changes
// in the shown memory without a pan or a post (a single-buffered
// framebuffer the program copies each frame into, or direct drawing into
// the shown buffer) is presented the way a panel does: it is scanned out
// at the panel's refresh, 60 times a second, and a scan-out whose pixels
// differ from the last frame is a new frame. So a picture that lives
// shorter than one refresh may be missed, as on a phone's panel, and a
// scan-out in the middle of a copy shows the copy half done (tearing).
// Scanning runs only while someone records. Blanking and unblanking are
// frames too (a blanked frame shows nothing). A frame whose pixels and
// blank state equal the last frame's is not kept again, whichever buffer
// it comes from (a program flipping the same picture as fast as it can
// presents one frame).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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

// One presented frame: the pixels as they were presented, undecoded.
struct PresentedFrame {
  std::chrono::steady_clock::time_point time;
  uint64_t seq = 0;  // counts the frames of one screen, from 1
  int width = 0, height = 0, bytes_per_pixel = 0;  // 0 x 0: nothing shown
  bool blank = false;
  std::string source;
  int buffer = -1;
  std::shared_ptr<const std::vector<uint8_t>> pixels;  // rows packed, width * bytes_per_pixel each
  PixelLayout layout;  // how the panel decodes them

  ScreenImage image() const;
};

// The frames presented since recording began, oldest first, for one
// reader. The first is the screen as it was when recording began. A reader
// consumes from the front, the first frame being the one it stands on; a
// log holding more than `kMaxFrames` frames drops the oldest after that
// one (counted in dropped()).
class FrameLog {
 public:
  static constexpr size_t kMaxFrames = 48;

  // Frame `index` of the log (0 = the oldest kept), waiting until
  // `deadline` for it to be presented; null when it was not.
  std::shared_ptr<const PresentedFrame> at(size_t index, std::chrono::steady_clock::time_point deadline);
  // The newest frame (there always is one).
  std::shared_ptr<const PresentedFrame> newest();
  // Forgets the frames before `index`, so that frame becomes the oldest.
  void drop_before(size_t index);
  // Forgets every frame but the newest.
  void drop_all_but_newest();
  size_t dropped() const;

 private:
  friend class Screen;
  void push(std::shared_ptr<const PresentedFrame> frame);

  mutable std::mutex mutex_;
  std::condition_variable added_;
  std::vector<std::shared_ptr<const PresentedFrame>> frames_;
  size_t dropped_ = 0;
};

class Screen {
 public:
  // `state` (may be null) gets display.source, display.buffer, display.blank.
  explicit Screen(StateTree* state);
  ~Screen();

  // Shows `height` rows of `width` pixels of `memory` from `offset`, rows
  // `stride` bytes apart. False (nothing changes) when that lies outside
  // the memory or the depth is not 2, 3 or 4 bytes.
  bool show(std::shared_ptr<SharedMemory> memory, size_t offset, int width, int height, int stride,
            int bytes_per_pixel, const std::string& source, int buffer, const PixelLayout& layout = {});
  void set_blank(bool blank);
  // Nothing shown (a phone starting up).
  void clear();

  ScreenImage capture() const;
  // The shown buffer's size in pixels; false while nothing is shown.
  bool size(int* width, int* height) const;
  // Changes with every show(); waits up to `timeout` for a change after
  // `seen`, returning the generation then.
  uint64_t generation() const;
  uint64_t wait_change(uint64_t seen, std::chrono::milliseconds timeout) const;
  bool blank() const;

  // Starts keeping every frame presented from now on for one reader, the
  // current screen first. Recording stops when the log is let go.
  std::shared_ptr<FrameLog> record();

 private:
  // Takes the shown pixels as a frame and hands it to every log, unless
  // they equal the last frame. Under mutex_.
  // `scan`: only a picture changed in place counts (the refresh's look);
  // `fresh`: a log that starts now gets the current frame even when it
  // equals the last one.
  void present_locked(bool scan, std::shared_ptr<FrameLog> fresh);
  void scan_out();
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
  uint64_t frame_seq_ = 0;
  std::shared_ptr<const PresentedFrame> last_frame_;
  std::vector<std::weak_ptr<FrameLog>> logs_;
  std::thread scanner_;
  bool stopping_ = false;
  bool scanning_ = false;
  std::condition_variable stop_;
};

}  // namespace vphone
