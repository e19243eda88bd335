// The screen's shown buffer and blank state, and the shared memory that
// scan-out buffers live in.
#include "screen.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
  void* map = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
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

Screen::Screen(StateTree* state) : state_(state) {
  if (state_) {
    state_->declare("display.source", "");
    state_->declare("display.buffer", "");
    state_->declare("display.blank", "0");
  }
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
  image.width = width_;
  image.height = height_;
  image.rgb.resize(static_cast<size_t>(width_) * height_ * 3);
  uint8_t* out = image.rgb.data();
  const bool plain = layout_ == PixelLayout{};
  for (int y = 0; y < height_; ++y) {
    const uint8_t* in = memory_->data() + offset_ + static_cast<size_t>(y) * stride_;
    for (int x = 0; x < width_; ++x, in += bytes_per_pixel_, out += 3) {
      if (bytes_per_pixel_ == 2) {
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
        if (bytes_per_pixel_ == 4) v |= static_cast<uint32_t>(in[3]) << 24;
        out[0] = channel(v, layout_.red_offset, layout_.red_length);
        out[1] = channel(v, layout_.green_offset, layout_.green_length);
        out[2] = channel(v, layout_.blue_offset, layout_.blue_length);
      }
    }
  }
  return image;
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
