// The screen's shown buffer and blank state, and the shared memory that
// scan-out buffers live in.
#include "screen.h"

#include <climits>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "state_tree.h"

namespace vphone {

namespace {

// One colour of a pixel, scaled to 8 bits (a 5-bit red of 31 is 255).
uint8_t channel(uint32_t pixel, int offset, int length) {
  if (length <= 0 || offset >= 32) return 0;
  if (length > 8) {
    offset += length - 8;  // keep the top 8 bits
    length = 8;
  }
  const uint32_t max = (1u << length) - 1;
  const uint32_t v = offset + length > 32 ? (pixel >> offset) : (pixel >> offset) & max;
  return static_cast<uint8_t>((v & max) * 255 / max);
}

}  // namespace

std::shared_ptr<SharedMemory> SharedMemory::create(const char* name, size_t size, std::string* error) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t rounded = size == 0 ? page : (size + page - 1) / page * page;
  int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(rounded)) != 0) {
    if (error) *error = std::string("memfd for ") + name + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return nullptr;
  }
  // A display's memory is there before anyone draws, as a driver's
  // reserved memory is: the mapping is populated, which allocates every
  // page now, so the program's first frames do not wait on the kernel
  // clearing pages as it touches them (about 4 ms a frame here).
  void* map = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
  if (map == MAP_FAILED) {
    if (error) *error = std::string("mapping ") + name + ": " + std::strerror(errno);
    close(fd);
    return nullptr;
  }
  std::shared_ptr<SharedMemory> memory(new SharedMemory());
  memory->fd_ = fd;
  memory->data_ = static_cast<uint8_t*>(map);
  memory->size_ = rounded;
  return memory;
}

SharedMemory::~SharedMemory() {
  if (data_) munmap(data_, size_);
  if (fd_ >= 0) close(fd_);
}

namespace {

// The panel's refresh: how often a picture drawn into the shown memory
// without a pan or post is looked at.
constexpr std::chrono::milliseconds kRefresh{16};

// Decodes `height` rows of `width` pixels, `stride` bytes apart.
void decode(const uint8_t* base, size_t stride, int width, int height, int bytes_per_pixel,
            const PixelLayout& layout, ScreenImage* image) {
  const bool plain = layout == PixelLayout{};
  image->width = width;
  image->height = height;
  image->rgb.resize(static_cast<size_t>(width) * height * 3);
  uint8_t* out = image->rgb.data();
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = base + static_cast<size_t>(y) * stride;
    for (int x = 0; x < width; ++x, in += bytes_per_pixel, out += 3) {
      if (bytes_per_pixel == 2) {
        const unsigned v = in[0] | in[1] << 8;
        out[0] = static_cast<uint8_t>((v >> 11 & 31) * 255 / 31);
        out[1] = static_cast<uint8_t>((v >> 5 & 63) * 255 / 63);
        out[2] = static_cast<uint8_t>((v & 31) * 255 / 31);
      } else if (plain) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
      } else {
        uint32_t v = in[0] | in[1] << 8 | static_cast<uint32_t>(in[2]) << 16;
        if (bytes_per_pixel == 4) v |= static_cast<uint32_t>(in[3]) << 24;
        out[0] = channel(v, layout.red_offset, layout.red_length);
        out[1] = channel(v, layout.green_offset, layout.green_length);
        out[2] = channel(v, layout.blue_offset, layout.blue_length);
      }
    }
  }
}

}  // namespace

ScreenImage PresentedFrame::image() const {
  ScreenImage image;
  image.blank = blank;
  image.source = source;
  image.buffer = buffer;
  image.generation = seq;
  if (width > 0 && pixels) {
    decode(pixels->data(), static_cast<size_t>(width) * bytes_per_pixel, width, height, bytes_per_pixel, layout,
           &image);
  }
  return image;
}

std::shared_ptr<const PresentedFrame> FrameLog::at(size_t index, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  added_.wait_until(lock, deadline, [&] { return frames_.size() > index; });
  return frames_.size() > index ? frames_[index] : nullptr;
}

std::shared_ptr<const PresentedFrame> FrameLog::newest() {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_.back();
}

// The frames forgotten are released after the lock: freeing a log's worth
// of whole-screen copies takes tens of milliseconds, and the program's
// present waits on this lock to push its frame.
void FrameLog::drop_before(size_t index) {
  std::vector<std::shared_ptr<const PresentedFrame>> forgotten;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto end = frames_.begin() + static_cast<long>(std::min(index, frames_.size() - 1));
    forgotten.assign(std::make_move_iterator(frames_.begin()), std::make_move_iterator(end));
    frames_.erase(frames_.begin(), end);
  }
}

void FrameLog::drop_all_but_newest() { drop_before(SIZE_MAX); }

size_t FrameLog::dropped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

void FrameLog::push(std::shared_ptr<const PresentedFrame> frame) {
  std::shared_ptr<const PresentedFrame> forgotten;  // released after the lock
  {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back(std::move(frame));
    if (frames_.size() > kMaxFrames) {
      // The oldest stays: it is the frame a reader stands on.
      forgotten = std::move(frames_[1]);
      frames_.erase(frames_.begin() + 1);
      ++dropped_;
    }
  }
  added_.notify_all();
}

Screen::Screen(StateTree* state) : state_(state) {
  if (state_) {
    state_->declare("display.source", "", KeyType::choice({"", "adf", "fb"}).output());
    state_->declare("display.buffer", "", KeyType::integer(0, INT_MAX).output());
    state_->declare("display.blank", "0", KeyType::flag().output());
  }
}

Screen::~Screen() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_all();
  if (scanner_.joinable()) scanner_.join();
}

void Screen::present_locked(bool scan, std::shared_ptr<FrameLog> fresh) {
  logs_.erase(std::remove_if(logs_.begin(), logs_.end(), [](const auto& log) { return log.expired(); }),
              logs_.end());
  if (logs_.empty()) return;
  const int row = memory_ ? width_ * bytes_per_pixel_ : 0;
  const PresentedFrame* last = last_frame_.get();
  // Which buffer shows the picture does not change what is seen.
  bool same_geometry = last && last->blank == blank_ && last->width == (memory_ ? width_ : 0) && last->height == (memory_ ? height_ : 0) &&
                       last->bytes_per_pixel == (memory_ ? bytes_per_pixel_ : 0);
  bool same = same_geometry;
  for (int y = 0; same && memory_ && y < height_; ++y) {
    same = std::memcmp(last->pixels->data() + static_cast<size_t>(y) * row,
                       memory_->data() + offset_ + static_cast<size_t>(y) * stride_, static_cast<size_t>(row)) == 0;
  }
  if (same) {
    if (fresh) fresh->push(last_frame_);
    return;
  }
  // A scan-out only notices a picture drawn in place; a change of size or
  // blank state is presented by its own ioctl.
  if (scan && !same_geometry) return;
  auto frame = std::make_shared<PresentedFrame>();
  frame->time = std::chrono::steady_clock::now();
  frame->seq = ++frame_seq_;
  frame->blank = blank_;
  frame->source = source_;
  frame->buffer = buffer_;
  frame->layout = layout_;
  if (memory_) {
    frame->width = width_;
    frame->height = height_;
    frame->bytes_per_pixel = bytes_per_pixel_;
    auto pixels = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(row) * height_);
    for (int y = 0; y < height_; ++y) {
      std::memcpy(pixels->data() + static_cast<size_t>(y) * row,
                  memory_->data() + offset_ + static_cast<size_t>(y) * stride_, static_cast<size_t>(row));
    }
    frame->pixels = std::move(pixels);
  }
  last_frame_ = frame;
  for (const auto& weak : logs_) {
    if (auto log = weak.lock()) log->push(frame);
  }
}

std::shared_ptr<FrameLog> Screen::record() {
  auto log = std::make_shared<FrameLog>();
  bool start = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    logs_.push_back(log);
    present_locked(false, log);
    start = !scanning_;
    scanning_ = true;
  }
  if (start) {
    // A scanner that found nobody recording has ended or is ending.
    if (scanner_.joinable()) scanner_.join();
    scanner_ = std::thread([this] { scan_out(); });
  }
  return log;
}

void Screen::scan_out() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    stop_.wait_for(lock, kRefresh, [&] { return stopping_; });
    if (stopping_) break;
    // The look at an unchanged picture, the usual case, compares a whole
    // screen: it is done without the lock, so that a post or pan meanwhile
    // is presented at once. Only a change found is presented, under it.
    const std::shared_ptr<SharedMemory> memory = memory_;
    const std::shared_ptr<const PresentedFrame> last = last_frame_;
    const uint64_t generation = generation_;
    const size_t offset = offset_;
    const int width = width_, height = height_, stride = stride_, bytes_per_pixel = bytes_per_pixel_;
    lock.unlock();
    bool changed = true;
    if (memory && last && last->pixels && last->width == width && last->height == height &&
        last->bytes_per_pixel == bytes_per_pixel) {
      const size_t row = static_cast<size_t>(width) * bytes_per_pixel;
      changed = false;
      for (int y = 0; !changed && y < height; ++y) {
        changed = std::memcmp(last->pixels->data() + static_cast<size_t>(y) * row,
                              memory->data() + offset + static_cast<size_t>(y) * stride, row) != 0;
      }
    }
    lock.lock();
    if (changed || generation != generation_ || last != last_frame_) {
      present_locked(true, nullptr);
    } else {
      logs_.erase(std::remove_if(logs_.begin(), logs_.end(), [](const auto& log) { return log.expired(); }),
                  logs_.end());
    }
    if (logs_.empty()) break;
  }
  scanning_ = false;
}

bool Screen::show(std::shared_ptr<SharedMemory> memory, size_t offset, int width, int height, int stride,
                  int bytes_per_pixel, const std::string& source, int buffer, const PixelLayout& layout) {
  if (!memory || width <= 0 || height <= 0 || stride <= 0 || bytes_per_pixel < 2 || bytes_per_pixel > 4)
    return false;
  const uint64_t row = static_cast<uint64_t>(width) * bytes_per_pixel;
  const uint64_t end = offset + static_cast<uint64_t>(stride) * (height - 1) + row;
  if (row > static_cast<uint64_t>(stride) || end > memory->size()) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    memory_ = std::move(memory);
    offset_ = offset;
    width_ = width;
    height_ = height;
    stride_ = stride;
    bytes_per_pixel_ = bytes_per_pixel;
    layout_ = layout;
    source_ = source;
    buffer_ = buffer;
    ++generation_;
    present_locked(false, nullptr);
  }
  changed_.notify_all();
  if (state_) {
    std::string ignored;
    state_->set("display.source", source, &ignored);
    state_->set("display.buffer", std::to_string(buffer), &ignored);
  }
  return true;
}

void Screen::set_blank(bool blank) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    blank_ = blank;
    ++generation_;
    present_locked(false, nullptr);
  }
  changed_.notify_all();
  std::string ignored;
  if (state_) state_->set("display.blank", blank ? "1" : "0", &ignored);
}

void Screen::clear() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    memory_.reset();
    width_ = height_ = 0;
    source_.clear();
    buffer_ = -1;
    blank_ = false;
    ++generation_;
    present_locked(false, nullptr);
  }
  changed_.notify_all();
  if (state_) {
    std::string ignored;
    state_->set("display.source", "", &ignored);
    state_->set("display.buffer", "", &ignored);
    state_->set("display.blank", "0", &ignored);
  }
}

ScreenImage Screen::capture() const {
  std::lock_guard<std::mutex> lock(mutex_);
  ScreenImage image;
  image.blank = blank_;
  image.source = source_;
  image.buffer = buffer_;
  image.generation = generation_;
  if (!memory_) return image;
  decode(memory_->data() + offset_, static_cast<size_t>(stride_), width_, height_, bytes_per_pixel_, layout_, &image);
  return image;
}

bool Screen::size(int* width, int* height) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!memory_) return false;
  *width = width_;
  *height = height_;
  return true;
}

uint64_t Screen::generation() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return generation_;
}

uint64_t Screen::wait_change(uint64_t seen, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return generation_ != seen; });
  return generation_;
}

bool Screen::blank() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return blank_;
}

}  // namespace vphone
