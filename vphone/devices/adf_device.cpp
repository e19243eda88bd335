// The ADF model (see adf_device.h for what it mimics).
#include "adf_device.h"

#include <sys/eventfd.h>
#include <unistd.h>
#include <video/adf.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "records32.h"

namespace vphone {

namespace {

// Bytes per pixel of the formats a simple buffer can be allocated in.
int format_bytes(uint32_t format) {
  // A result of 0 means the format is not supported; allocation and posting refuse it, and
  // reserve_locked() then reserves nothing.
  for (const char* name : {"RX24", "XR24", "AB24", "AR24", "XB24", "RA24", "BA24"}) {
    if (format == adf_fourcc(name)) return 4;
  }
  if (format == adf_fourcc("RG16") || format == adf_fourcc("BG16")) return 2;
  if (format == adf_fourcc("RG24") || format == adf_fourcc("BG24")) return 3;
  return 0;
}

// The pointers in an ioctl's structure belong to the calling program's address space, so they are
// handled as plain numbers for write_memory() and must not be dereferenced here.
uint64_t address_of(const void* pointer) { return reinterpret_cast<uint64_t>(pointer); }

// The second half of the kernel's two-step list read: `*count` is the
// room the caller made at `list`; the entries that fit are copied and the
// count becomes what was copied (the full number when the caller asked
// with 0).
template <class T>
int copy_list(IoctlCall& call, size_t* count, uint64_t list, const std::vector<T>& items, size_t max) {
  // With two items, room for one copies one and sets the count to 1, while room 0 copies nothing
  // and sets it to 2, so the caller can make room and ask again. Room above `max` is refused
  // before anything is copied.
  const size_t room = *count;
  if (room > max) return -EINVAL;
  const size_t n = std::min(room, items.size());
  if (n > 0 && !call.write_memory(list, items.data(), n * sizeof(T))) return -EFAULT;
  *count = room == 0 ? items.size() : n;
  return 0;
}

}  // namespace

// The first character lands in the lowest byte: "RG16" becomes 0x36314752. Shorter names leave the
// upper bytes zero, and characters after the fourth are ignored. The cast to uint8_t keeps a
// negative char from spreading its sign over the other bytes.
uint32_t adf_fourcc(const std::string& name) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4 && i < name.size(); ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(name[i])) << (8 * i);
  return v;
}

// Forwards the calls on the device's main node. The shared pointer keeps the device alive for as
// long as the node exists; create() records the paths and not the nodes, so it sets up no
// ownership cycle.
class AdfDevice::DeviceNodeImpl : public DeviceNode {
 public:
  explicit DeviceNodeImpl(std::shared_ptr<AdfDevice> owner) : owner_(std::move(owner)) {}
  int on_ioctl(BridgeConnection& c, IoctlCall& call) override { return owner_->device_ioctl(c, call); }

 private:
  std::shared_ptr<AdfDevice> owner_;
};

// Forwards calls together with the interface number, which indexes primary_ and dpms_. Buffers are
// allocated through this node, so it is the one that also reports a closed connection.
class AdfDevice::InterfaceNode : public DeviceNode {
 public:
  InterfaceNode(std::shared_ptr<AdfDevice> owner, uint32_t id) : owner_(std::move(owner)), id_(id) {}
  int on_ioctl(BridgeConnection& c, IoctlCall& call) override { return owner_->interface_ioctl(id_, c, call); }
  void on_close(BridgeConnection& c) override { owner_->interface_closed(c); }

 private:
  std::shared_ptr<AdfDevice> owner_;
  uint32_t id_;
};

// Forwards calls together with the engine number, an index into formats_.
class AdfDevice::EngineNode : public DeviceNode {
 public:
  EngineNode(std::shared_ptr<AdfDevice> owner, uint32_t id) : owner_(std::move(owner)), id_(id) {}
  int on_ioctl(BridgeConnection& c, IoctlCall& call) override { return owner_->engine_ioctl(id_, c, call); }

 private:
  std::shared_ptr<AdfDevice> owner_;
  uint32_t id_;
};

// Fills the gaps in its own copy of the profile and then derives the lists the ioctls answer from.
// The position in a list is the interface or engine number, so profile order decides the device
// names.
AdfDevice::AdfDevice(const AdfProfile& adf, std::shared_ptr<Screen> screen) : adf_(adf), screen_(std::move(screen)) {
  // Without lists the profile describes one interface and one engine.
  if (adf_.interfaces.empty()) adf_.interfaces.push_back(AdfInterfaceProfile{adf_.primary});
  if (adf_.engines.empty()) adf_.engines.push_back(AdfEngineProfile{adf_.formats});
  // Without listed attachments each engine is paired with interface 0: three engines give (0,0),
  // (1,0) and (2,0).
  if (adf_.attachments.empty()) {
    for (size_t e = 0; e < adf_.engines.size(); ++e) adf_.attachments.push_back(AdfAttachment{static_cast<int>(e), 0});
  }
  for (const AdfInterfaceProfile& i : adf_.interfaces) primary_.push_back(i.primary);
  for (const AdfEngineProfile& e : adf_.engines) {
    std::vector<uint32_t> codes;
    for (const std::string& f : e.formats) codes.push_back(adf_fourcc(f));
    formats_.push_back(codes);
  }
  for (const AdfAttachment& a : adf_.attachments)
    pairs_.push_back(adf_attachment_config{static_cast<uint32_t>(a.engine), static_cast<uint32_t>(a.interface)});
  dpms_.assign(primary_.size(), ADF_DPMS_ON);
}

AdfDevice::~AdfDevice() = default;

// Looks at the pairs the profile allows and not at attached_, so a post that relies on it needs no
// earlier ADF_ATTACH.
bool AdfDevice::listed(uint32_t engine, uint32_t interface) const {
  for (const adf_attachment_config& p : pairs_) {
    if (p.overlay_engine == engine && p.interface == interface) return true;
  }
  return false;
}

// The nodes take shared_from_this(), so the device must already be owned by a shared_ptr; this is
// also why the constructor cannot do this work.
bool AdfDevice::create(BridgeServer& bridge, const PhoneRoot& root,
                       std::string* error) {
  std::vector<std::pair<std::string, std::shared_ptr<DeviceNode>>> nodes;
  nodes.emplace_back("/dev/adf0", std::make_shared<DeviceNodeImpl>(shared_from_this()));
  for (uint32_t i = 0; i < primary_.size(); ++i)
    nodes.emplace_back("/dev/adf-interface0." + std::to_string(i),
                       std::make_shared<InterfaceNode>(shared_from_this(), i));
  for (uint32_t e = 0; e < formats_.size(); ++e)
    nodes.emplace_back("/dev/adf-overlay-engine0." + std::to_string(e),
                       std::make_shared<EngineNode>(shared_from_this(), e));
  for (const auto& [path, node] : nodes) {
    if (!bridge.add_node(root, path, node, error)) return false;
    // Recorded one at a time, so that after a failure halfway remove() can still take down the
    // nodes that were added.
    paths_.push_back(path);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  reserve_locked();
  return true;
}

// The caller holds mutex_. Prepares two buffers of the size a full-screen allocation in the first
// engine's first format will ask for: 720x1280 in RX24 without padding is 720 * 4 * 1280 = 3686400
// bytes. The size must be worked out exactly as ADF_SIMPLE_BUFFER_ALLOC does it, or the reserve is
// never used.
void AdfDevice::reserve_locked() {
  const int bytes = formats_.empty() || formats_[0].empty() ? 0 : format_bytes(formats_[0][0]);
  if (bytes == 0 || adf_.width <= 0 || adf_.height <= 0) return;
  reserved_bytes_ = (size_t{static_cast<uint32_t>(adf_.width)} * static_cast<uint32_t>(bytes) +
                     static_cast<uint32_t>(adf_.pitch_padding)) *
                    static_cast<uint32_t>(adf_.height);
  // Only the missing buffers are made, so a repeated call tops the reserve up to two.
  while (reserved_.size() < 2) {
    auto memory = SharedMemory::create("adf-buffer", reserved_bytes_, nullptr);
    if (!memory) return;  // an allocation makes its own
    reserved_.push_back(std::move(memory));
  }
}

void AdfDevice::remove(BridgeServer& bridge) {
  for (const std::string& path : paths_) bridge.remove_node(path);
  paths_.clear();
}

// Drops the attachments, turns the interfaces on again and refills the reserve. The post and
// attach counters and their request lists run on, and buffers stay until their connection closes.
void AdfDevice::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  attached_.clear();
  dpms_.assign(primary_.size(), ADF_DPMS_ON);
  reserve_locked();
}

int AdfDevice::posts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return posts_;
}

int AdfDevice::attaches() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return attaches_;
}

std::vector<AdfAttachment> AdfDevice::attach_requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return attach_requests_;
}

std::vector<uint32_t> AdfDevice::post_engines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return post_engines_;
}

int AdfDevice::device_ioctl(BridgeConnection& connection, IoctlCall& call) {
  std::lock_guard<std::mutex> lock(mutex_);
  switch (adf_native_request(connection, call.request())) {
    case ADF_GET_DEVICE_DATA: {
      // The profile can make this request fail: it holds a positive errno value, which is returned
      // negated as ioctl results are here.
      if (adf_.device_data_errno != 0) return -adf_.device_data_errno;
      adf_device_data data;
      if (!read_arg(connection, call, &data)) return -EFAULT;
      std::memset(data.name, 0, sizeof data.name);
      std::strncpy(data.name, "vphone-adf", sizeof data.name - 1);
      const std::vector<adf_attachment_config>& pairs = pairs_;
      int err = copy_list(call, &data.n_attachments, address_of(data.attachments), pairs, ADF_MAX_ATTACHMENTS);
      if (err == 0)
        err = copy_list(call, &data.n_allowed_attachments, address_of(data.allowed_attachments), pairs,
                        ADF_MAX_ATTACHMENTS);
      // The model has no custom data, so an empty list sets the size to 0 while a size above the
      // maximum is still refused.
      if (err == 0)
        err = copy_list(call, &data.custom_data_size, address_of(data.custom_data), std::vector<uint8_t>{},
                        ADF_MAX_CUSTOM_DATA_SIZE);
      if (err < 0) return err;
      // The structure goes back last because copy_list() has changed its counts; after an error
      // the caller's structure stays as it was.
      return write_arg(connection, call, data) ? 0 : -EFAULT;
    }
    case ADF_ATTACH:
    case ADF_DETACH: {
      adf_attachment_config pair;
      if (!call.read_memory(call.arg(), &pair, sizeof pair)) return -EFAULT;
      if (!listed(pair.overlay_engine, pair.interface)) return -EINVAL;
      auto mine = std::find_if(attached_.begin(), attached_.end(), [&](const adf_attachment_config& a) {
        return a.overlay_engine == pair.overlay_engine && a.interface == pair.interface;
      });
      if (call.request() == ADF_DETACH) {
        // Detaching a pair that is allowed but not attached succeeds and changes nothing.
        if (mine != attached_.end()) attached_.erase(mine);
        return 0;
      }
      // Counted and recorded before the EALREADY answer, so attaches() and attach_requests()
      // include repeated requests. Pairs the profile does not list were turned away earlier and do
      // not count.
      ++attaches_;
      attach_requests_.push_back(
          AdfAttachment{static_cast<int>(pair.overlay_engine), static_cast<int>(pair.interface)});
      // With attach_already set, an allowed pair gets EALREADY even on the first request and is
      // not added to attached_.
      if (adf_.attach_already || mine != attached_.end()) return -EALREADY;
      attached_.push_back(pair);
      return 0;
    }
    default:
      // A plain DeviceNode supplies the answer for requests this model does not handle.
      return DeviceNode{}.on_ioctl(connection, call);
  }
}

int AdfDevice::interface_ioctl(uint32_t id, BridgeConnection& connection, IoctlCall& call) {
  std::lock_guard<std::mutex> lock(mutex_);
  switch (adf_native_request(connection, call.request())) {
    case ADF_GET_INTERFACE_DATA: {
      adf_interface_data data;
      if (!read_arg(connection, call, &data)) return -EFAULT;
      std::memset(data.name, 0, sizeof data.name);
      std::snprintf(data.name, sizeof data.name, "DSI%u", id);
      data.type = ADF_INTF_DSI;
      data.id = id;
      data.flags = primary_[id] ? ADF_INTF_FLAG_PRIMARY : 0;
      data.dpms_state = dpms_[id];
      data.hotplug_detect = 1;
      data.width_mm = 62;
      data.height_mm = 110;
      drm_mode_modeinfo mode{};
      mode.hdisplay = static_cast<uint16_t>(adf_.width);
      mode.vdisplay = static_cast<uint16_t>(adf_.height);
      // The totals add a fixed blanking margin, and the clock in kHz follows from them: 720x1280
      // gives 820 * 1320 * 60 / 1000 = 64944. The product is taken in 64 bits because it can
      // outgrow 32 before the division.
      mode.htotal = static_cast<uint16_t>(adf_.width + 100);
      mode.vtotal = static_cast<uint16_t>(adf_.height + 40);
      mode.vrefresh = 60;
      mode.clock = static_cast<uint32_t>(uint64_t{mode.htotal} * mode.vtotal * 60 / 1000);
      std::snprintf(mode.name, sizeof mode.name, "%dx%d", adf_.width, adf_.height);
      data.current_mode = mode;
      // The single mode is both the current one and the whole list of available ones.
      int err = copy_list(call, &data.n_available_modes, address_of(data.available_modes),
                          std::vector<drm_mode_modeinfo>{mode}, ADF_MAX_MODES);
      if (err == 0)
        err = copy_list(call, &data.custom_data_size, address_of(data.custom_data), std::vector<uint8_t>{},
                        ADF_MAX_CUSTOM_DATA_SIZE);
      if (err < 0) return err;
      return write_arg(connection, call, data) ? 0 : -EFAULT;
    }
    case ADF_BLANK: {
      // The argument is the power state itself, not an address. ADF_DPMS_OFF is the highest state,
      // so one comparison covers the range.
      const uint64_t state = call.arg();
      if (state > ADF_DPMS_OFF) return -EINVAL;
      dpms_[id] = static_cast<uint8_t>(state);
      // Standby and suspend blank the screen just as off does. The interfaces share one screen, so
      // the latest request decides.
      screen_->set_blank(state != ADF_DPMS_ON);
      return 0;
    }
    case ADF_SIMPLE_BUFFER_ALLOC: {
      adf_simple_buffer_alloc alloc;
      if (!call.read_memory(call.arg(), &alloc, sizeof alloc)) return -EFAULT;
      const int bytes = format_bytes(alloc.format);
      if (alloc.w == 0 || alloc.h == 0 || bytes == 0) return -EINVAL;
      std::vector<Buffer>& mine = buffers_[connection.id()];
      size_t held = 0;
      // The limit holds for all connections together: with max_buffers at 3, two buffers of one
      // program and one of another make the next allocation fail with ENOMEM.
      for (const auto& [id, list] : buffers_) held += list.size();
      if (held >= static_cast<size_t>(adf_.max_buffers)) return -ENOMEM;
      Buffer buffer;
      buffer.width = alloc.w;
      buffer.height = alloc.h;
      buffer.format = alloc.format;
      // Bytes from one row to the next: 720 pixels of 4 bytes with a padding of 64 give 2944.
      buffer.pitch = alloc.w * static_cast<uint32_t>(bytes) + static_cast<uint32_t>(adf_.pitch_padding);
      buffer.index = static_cast<int>(mine.size());
      std::string error;
      const size_t size = size_t{buffer.pitch} * alloc.h;
      // A reserved buffer is used only when its size matches exactly. It leaves the reserve for
      // good; the next reset() makes a replacement.
      if (size == reserved_bytes_ && !reserved_.empty()) {
        buffer.memory = std::move(reserved_.back());
        reserved_.pop_back();
      } else {
        buffer.memory = SharedMemory::create("adf-buffer", size, &error);
      }
      if (!buffer.memory) return -ENOMEM;
      // This is the descriptor's number in the calling program, which a later post uses to name
      // the buffer.
      buffer.program_fd = call.give_fd(buffer.memory->fd());
      if (buffer.program_fd < 0) return -EMFILE;
      alloc.fd = buffer.program_fd;
      alloc.offset = 0;
      alloc.pitch = buffer.pitch;
      if (!call.write_memory(call.arg(), &alloc, sizeof alloc)) return -EFAULT;
      // Listed only after the reply has reached the program, so a failed write does not use up a
      // place under max_buffers.
      mine.push_back(std::move(buffer));
      return 0;
    }
    case ADF_SIMPLE_POST_CONFIG: {
      adf_simple_post_config post;
      if (!call.read_memory(call.arg(), &post, sizeof post)) return -EFAULT;
      const adf_buffer_config& b = post.buf;
      // The engine must be attached to this interface and scan out the format.
      if (b.overlay_engine >= formats_.size() || !listed(b.overlay_engine, id) || b.n_planes != 1) return -EINVAL;
      const std::vector<uint32_t>& formats = formats_[b.overlay_engine];
      const int bytes = format_bytes(b.format);
      if (bytes == 0 || std::find(formats.begin(), formats.end(), b.format) == formats.end()) return -EINVAL;
      const Buffer* found = nullptr;
      for (const auto& [id, list] : buffers_) {
        for (const Buffer& buffer : list) {
          // The search goes on after a match. Within a connection's list a newer buffer therefore
          // wins when the program closed a descriptor and got the same number again.
          if (buffer.program_fd == b.fd[0]) found = &buffer;
        }
      }
      if (found == nullptr) return -EBADF;
      // An acquire fence must be a fence: here, one the device handed out.
      if (b.acquire_fence != -1 && !fences_.count(b.acquire_fence)) return -EINVAL;
      // The buffer must hold what the post describes.
      const uint64_t row = uint64_t{b.w} * bytes;
      // The last row needs only its pixels, not a full pitch: 720x1280 at 4 bytes and pitch 2944
      // needs 2944 * 1279 + 2880 = 3768256 bytes of the 3768320 allocated. Checking h for 0 first
      // keeps h - 1 from wrapping, and with row no larger than the pitch the 64-bit sum cannot
      // overflow.
      if (b.w == 0 || b.h == 0 || row > b.pitch[0] ||
          uint64_t{b.offset[0]} + uint64_t{b.pitch[0]} * (b.h - 1) + row > found->memory->size())
        return -EINVAL;
      if (!screen_->show(found->memory, b.offset[0], static_cast<int>(b.w), static_cast<int>(b.h),
                        static_cast<int>(b.pitch[0]), bytes, "adf", found->index))
        return -EINVAL;
      // Only posts the screen accepted are counted, and post_engines_ gains one entry for each of
      // them.
      ++posts_;
      post_engines_.push_back(b.overlay_engine);
      // The counter starts at 1, so the descriptor is readable at once and a program waiting on
      // the fence sees the frame as complete.
      int fence = eventfd(1, EFD_CLOEXEC);
      post.complete_fence = fence >= 0 ? call.give_fd(fence) : -1;
      // The program's number is remembered so that it can come back as the acquire fence of a
      // later post.
      if (post.complete_fence >= 0) fences_.insert(post.complete_fence);
      if (fence >= 0) close(fence);
      if (post.complete_fence < 0) return -EMFILE;
      return call.write_memory(call.arg(), &post, sizeof post) ? 0 : -EFAULT;
    }
    default:
      return DeviceNode{}.on_ioctl(connection, call);
  }
}

int AdfDevice::engine_ioctl(uint32_t id, BridgeConnection& connection, IoctlCall& call) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Engines answer this one request; the rest goes to the plain node.
  if (adf_native_request(connection, call.request()) != ADF_GET_OVERLAY_ENGINE_DATA)
    return DeviceNode{}.on_ioctl(connection, call);
  adf_overlay_engine_data data;
  if (!read_arg(connection, call, &data)) return -EFAULT;
  std::memset(data.name, 0, sizeof data.name);
  std::snprintf(data.name, sizeof data.name, "ovl%u", id);
  // Formats are listed in profile order, as many as the caller made room for.
  int err = copy_list(call, &data.n_supported_formats, address_of(data.supported_formats), formats_[id],
                      ADF_MAX_SUPPORTED_FORMATS);
  if (err == 0)
    err = copy_list(call, &data.custom_data_size, address_of(data.custom_data), std::vector<uint8_t>{},
                    ADF_MAX_CUSTOM_DATA_SIZE);
  if (err < 0) return err;
  return write_arg(connection, call, data) ? 0 : -EFAULT;
}

// Releases the buffers allocated over this connection, which frees their places under max_buffers.
// Other connections keep theirs.
void AdfDevice::interface_closed(BridgeConnection& connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The screen keeps its own reference to a buffer it still shows.
  buffers_.erase(connection.id());
}

}  // namespace vphone
