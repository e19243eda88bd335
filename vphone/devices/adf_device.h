// The ADF display device: /dev/adf0, its interfaces /dev/adf-interface0.N
// and its overlay engines /dev/adf-overlay-engine0.N.
//
// Mimics the Android kernel's Atomic Display Framework user interface:
// ADF_GET_DEVICE_DATA (attachments, allowed attachments), ADF_ATTACH and
// ADF_DETACH on the device; ADF_GET_INTERFACE_DATA, ADF_BLANK,
// ADF_SIMPLE_BUFFER_ALLOC and ADF_SIMPLE_POST_CONFIG on the interface;
// ADF_GET_OVERLAY_ENGINE_DATA on the engine. Faithful: the records and
// ioctl numbers of video/adf.h; lists are read in the kernel's two steps
// (a count of 0 asks for the count, a list larger than the kernel's
// maximum is EINVAL); a simple buffer is a memfd handed to the program
// with its offset and pitch; a post names its buffer by the program's
// descriptor and must fit in it; a post hands back a completion fence
// descriptor, on an engine attached to its interface, in a format of that
// engine, with no acquire fence (-1) or a fence of the device's own;
// blanking takes the DPMS state by value. Simplified: one device,
// by default with one interface and one engine; the profile may list
// several of each and the attachments between them. The attachments are
// there from the start (the attachment list always shows them, as allowed
// and as current) while ADF_ATTACH of a listed pair succeeds once unless
// the profile says it answers EALREADY; every interface shows on the one
// screen; the fence is an eventfd that is signalled at once; the acquire
// fence is not waited for; a post shows its buffer at once (no vsync).
//
// Profile faults ([display.adf]): `primary = false` (no primary
// interface), `formats` without "RX24" (no engine that scans out RX24),
// `attach_already` (ADF_ATTACH answers EALREADY), `max_buffers = 1` (the
// second buffer allocation fails with ENOMEM; 0 the first),
// `device_data_errno` (ADF_GET_DEVICE_DATA fails with that error).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <video/adf.h>

#include "bridge.h"
#include "display_profile.h"
#include "screen.h"

namespace vphone {

class AdfDevice : public std::enable_shared_from_this<AdfDevice> {
 public:
  // `adf` with width and height resolved.
  AdfDevice(const AdfProfile& adf, std::shared_ptr<Screen> screen);
  ~AdfDevice();
  // Serves the three nodes in the phone's /dev.
  bool create(BridgeServer& bridge, const PhoneRoot& root, std::string* error);
  void remove(BridgeServer& bridge);
  // A reboot: nothing attached by the program, unblanked.
  void reset();

  // Counts for tests and the viewer.
  int posts() const;
  int attaches() const;
  // The pairs the program attached with ADF_ATTACH, in order (EALREADY
  // answers included), and the engine of every post.
  std::vector<AdfAttachment> attach_requests() const;
  std::vector<uint32_t> post_engines() const;

 private:
  class DeviceNodeImpl;
  class InterfaceNode;
  class EngineNode;
  struct Buffer {
    int program_fd = -1;
    std::shared_ptr<SharedMemory> memory;
    uint32_t width = 0, height = 0, pitch = 0, format = 0;
    int index = 0;
  };

  int device_ioctl(BridgeConnection& connection, IoctlCall& call);
  int interface_ioctl(uint32_t id, BridgeConnection& connection, IoctlCall& call);
  int engine_ioctl(uint32_t id, BridgeConnection& connection, IoctlCall& call);
  void interface_closed(BridgeConnection& connection);
  bool listed(uint32_t engine, uint32_t interface) const;

  AdfProfile adf_;
  std::shared_ptr<Screen> screen_;
  std::vector<bool> primary_;                 // per interface
  std::vector<std::vector<uint32_t>> formats_;  // per engine
  std::vector<adf_attachment_config> pairs_;  // the attachments
  std::vector<std::string> paths_;
  mutable std::mutex mutex_;
  std::vector<adf_attachment_config> attached_;  // by the program
  std::vector<uint8_t> dpms_;                 // per interface
  int posts_ = 0;
  int attaches_ = 0;
  std::vector<AdfAttachment> attach_requests_;
  std::vector<uint32_t> post_engines_;
  std::set<int> fences_;  // completion fences handed out (the program's numbers)
  std::map<uint64_t, std::vector<Buffer>> buffers_;  // per interface connection
  // Memory for two frames of the mode, made while the phone starts, as a
  // driver's reserved memory is there before anyone asks: the first two
  // allocations of a frame's size take it instead of making memory while
  // the program waits.
  std::vector<std::shared_ptr<SharedMemory>> reserved_;
  size_t reserved_bytes_ = 0;
  void reserve_locked();
};

// The four-character code of a format name ("RX24" -> 0x34325852).
uint32_t adf_fourcc(const std::string& name);

}  // namespace vphone
