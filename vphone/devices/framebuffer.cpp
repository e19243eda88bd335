// The framebuffer model (see framebuffer.h for what it mimics).
#include "framebuffer.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "records32.h"

namespace vphone {

// Presents one shared memory block as a Linux framebuffer and tells the Screen which part of it is
// visible. Creation allocates the block and then resets, which derives the reported geometry from
// the profile; later ioctls report that geometry or move the y offset, and each accepted move
// shows the new region. Creation must succeed before any show or mmap, since both dereference
// memory_. The mutex guards var_ and shown_, while the put cost is atomic so that it can change
// while an ioctl sleeps with the mutex held.
FramebufferNode::FramebufferNode(const FramebufferProfile& fb, std::shared_ptr<Screen> screen, bool shown_at_start)
    : fb_(fb), put_cost_ms_(fb.put_cost_ms), screen_(std::move(screen)), shown_at_start_(shown_at_start) {}

bool FramebufferNode::create(std::string* error) {
  memory_ = SharedMemory::create("fb0", static_cast<size_t>(fb_.memory), error);
  if (!memory_) return false;
  reset();
  return true;
}

// Rebuilds var_ from the profile, which drops any panned offset. The pixels in memory_ are left as
// they are.
void FramebufferNode::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  var_ = fb_var_screeninfo{};
  var_.xres = var_.xres_virtual = static_cast<uint32_t>(fb_.xres);
  var_.yres = static_cast<uint32_t>(fb_.yres);
  // Worked in 64 bits so that the product cannot overflow an int. With 800 rows of 1920 bytes a
  // frame is 1536000 bytes; 4608000 bytes of memory hold 3 frames, a profile limit of 2 lowers
  // that to 2, and yres_virtual becomes 1600.
  const uint64_t frame = static_cast<uint64_t>(fb_.line_length) * fb_.yres;
  uint64_t frames = frame ? static_cast<uint64_t>(fb_.memory) / frame : 1;
  // A driver may offer fewer frames than its memory holds (one, often).
  if (fb_.frames > 0 && static_cast<uint64_t>(fb_.frames) < frames) frames = static_cast<uint64_t>(fb_.frames);
  // Keeps yres_virtual at least yres; the unsigned subtraction in the pan check would wrap
  // otherwise.
  if (frames < 1) frames = 1;
  var_.yres_virtual = static_cast<uint32_t>(frames * fb_.yres);
  var_.bits_per_pixel = static_cast<uint32_t>(fb_.bits_per_pixel);
  var_.red = {static_cast<uint32_t>(fb_.red_offset), static_cast<uint32_t>(fb_.red_length), 0};
  var_.green = {static_cast<uint32_t>(fb_.green_offset), static_cast<uint32_t>(fb_.green_length), 0};
  var_.blue = {static_cast<uint32_t>(fb_.blue_offset), static_cast<uint32_t>(fb_.blue_length), 0};
  var_.transp = {static_cast<uint32_t>(fb_.transp_offset), static_cast<uint32_t>(fb_.transp_length), 0};
  var_.activate = FB_ACTIVATE_NOW;
  // The fbdev way to say that the physical size is unknown.
  var_.height = var_.width = static_cast<uint32_t>(-1);
  var_.pixclock = 10000;
  shown_ = shown_at_start_;
  if (shown_) show_locked();
}

// The caller must hold mutex_, which is not recursive. With 1920-byte lines and 800 rows, a
// yoffset of 800 starts at byte 1536000 and is buffer 1.
void FramebufferNode::show_locked() {
  const PixelLayout layout{fb_.red_offset, fb_.red_length, fb_.green_offset, fb_.green_length, fb_.blue_offset,
                           fb_.blue_length};
  screen_->show(memory_, static_cast<size_t>(var_.yoffset) * fb_.line_length, fb_.xres, fb_.yres, fb_.line_length,
               fb_.bits_per_pixel / 8, "fb", fb_.yres ? static_cast<int>(var_.yoffset / fb_.yres) : 0, layout);
}

// What FBIOPUT_VSCREENINFO costs on this panel: the driver's own time,
// then the wait for the next vertical blank it latches the offset at.
void FramebufferNode::put_delay() const {
  // Loaded once, so the test and the sleep agree even if set_put_cost runs in between.
  const int cost = put_cost_ms_;
  if (cost > 0) std::this_thread::sleep_for(std::chrono::milliseconds(cost));
  if (fb_.vsync_hz > 0) {
    const auto period = std::chrono::nanoseconds(1000000000LL / fb_.vsync_hz);
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // Sleeps to the next multiple of the period on the steady clock. At 50 Hz the period is 20 ms,
    // so a call 5 ms into it waits 15 ms, and one exactly on the boundary waits the full 20 ms.
    std::this_thread::sleep_for(period - now % period);
  }
}

uint32_t FramebufferNode::yoffset() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return var_.yoffset;
}

int FramebufferNode::on_ioctl(BridgeConnection& connection, IoctlCall& call) {
  std::lock_guard<std::mutex> lock(mutex_);
  switch (call.request()) {
    case FBIOGET_VSCREENINFO:
      return call.write_memory(call.arg(), &var_, sizeof var_) ? 0 : -EFAULT;
    case FBIOGET_FSCREENINFO: {
      fb_fix_screeninfo fix{};
      std::strncpy(fix.id, "vphone-fb", sizeof fix.id - 1);
      fix.smem_len = static_cast<uint32_t>(fb_.memory);
      fix.type = FB_TYPE_PACKED_PIXELS;
      fix.visual = FB_VISUAL_TRUECOLOR;
      fix.ypanstep = static_cast<uint16_t>(fb_.ypanstep);
      fix.line_length = static_cast<uint32_t>(fb_.line_length);
      // The fixed info holds unsigned long fields, so its layout differs for a 32-bit caller. The
      // variable info has only 32-bit fields and needs no conversion.
      if (connection.caller_32bit()) {
        FbFixScreeninfo32 fix32 = to_32bit(fix);
        return call.write_memory(call.arg(), &fix32, sizeof fix32) ? 0 : -EFAULT;
      }
      return call.write_memory(call.arg(), &fix, sizeof fix) ? 0 : -EFAULT;
    }
    case FBIOPUT_VSCREENINFO:
    case FBIOPAN_DISPLAY: {
      fb_var_screeninfo want{};
      if (!call.read_memory(call.arg(), &want, sizeof want)) return -EFAULT;
      // No mode setting: only the offsets may change.
      if (call.request() == FBIOPUT_VSCREENINFO &&
          (want.xres != var_.xres || want.yres != var_.yres || want.bits_per_pixel != var_.bits_per_pixel))
        return -EINVAL;
      // Comes after the mode check but before the offset checks: a refused mode returns at once, a
      // refused offset still takes the driver's time.
      if (call.request() == FBIOPUT_VSCREENINFO) put_delay();
      // With 1600 virtual and 800 visible rows, offsets up to 800 pass.
      if (want.xoffset != 0 || want.yoffset > var_.yres_virtual - var_.yres) return -EINVAL;
      // As fb_pan_display: an offset needs a driver that pans, in its steps.
      if (want.yoffset > 0 && (fb_.ypanstep == 0 || want.yoffset % static_cast<uint32_t>(fb_.ypanstep) != 0))
        return -EINVAL;
      // Only the offset is taken from the caller. The write-back below returns var_, so other
      // fields the caller altered come back with their real values.
      var_.yoffset = want.yoffset;
      shown_ = true;
      show_locked();
      if (call.request() == FBIOPUT_VSCREENINFO && !call.write_memory(call.arg(), &var_, sizeof var_))
        return -EFAULT;
      return 0;
    }
    case FBIOBLANK: {
      // The argument is the level itself, not an address.
      const uint64_t level = call.arg();
      if (level > FB_BLANK_POWERDOWN) return -EINVAL;
      screen_->set_blank(level != FB_BLANK_UNBLANK);
      return 0;
    }
    default:
      return DeviceNode::on_ioctl(connection, call);
  }
}

// Checking the offset first keeps the subtraction from wrapping, and subtracting rather than
// adding keeps a huge length from overflowing. With a size of 0x400000 and an offset of 0x100000,
// lengths up to 0x300000 pass.
int FramebufferNode::on_mmap(BridgeConnection&, uint64_t offset, uint64_t length, int* memfd,
                             uint64_t* map_offset) {
  // As fb_mmap: the mapping must lie within the (page-rounded) memory.
  if (offset > memory_->size() || length > memory_->size() - offset) return -EINVAL;
  *memfd = memory_->fd();
  *map_offset = offset;
  return 0;
}

}  // namespace vphone
