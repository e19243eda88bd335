// The ADF display device: /dev/adf0, its interface /dev/adf-interface0.0
// and its overlay engine /dev/adf-overlay-engine0.0.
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
// descriptor; blanking takes the DPMS state by value. Simplified: one
// device with one interface and one engine, attached from the start (the
// attachment list always shows the pair) while ADF_ATTACH of an allowed
// pair succeeds unless the profile says it answers EALREADY; the fence is
// an eventfd that is signalled at once; the acquire fence is not waited
// for; a post shows its buffer at once (no vsync).
//
// Profile faults ([display.adf]): `primary = false` (no primary
// interface), `formats` without "RX24" (no engine that scans out RX24),
// `attach_already` (ADF_ATTACH answers EALREADY), `max_buffers = 1` (the
// second buffer allocation fails with ENOMEM).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge.h"
#include "display_profile.h"
#include "screen.h"

namespace vphone {

class AdfDevice : public std::enable_shared_from_this<AdfDevice> {
 public:
  // `adf` with width and height resolved.
  AdfDevice(const AdfProfile& adf, std::shared_ptr<Screen> screen);
  ~AdfDevice();
  // Serves the three nodes; host_path maps a phone path to the host.
  bool create(BridgeServer& bridge, const std::function<std::string(const std::string&)>& host_path,
              std::string* error);
  void remove(BridgeServer& bridge);
  // A reboot: nothing attached by the program, unblanked.
  void reset();

  // Counts for tests and the viewer.
  int posts() const;
  int attaches() const;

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
  int interface_ioctl(BridgeConnection& connection, IoctlCall& call);
  int engine_ioctl(BridgeConnection& connection, IoctlCall& call);
  void interface_closed(BridgeConnection& connection);

  AdfProfile adf_;
  std::shared_ptr<Screen> screen_;
  std::vector<uint32_t> formats_;
  std::vector<std::string> paths_;
  mutable std::mutex mutex_;
  bool attached_ = false;
  uint8_t dpms_ = 0;
  int posts_ = 0;
  int attaches_ = 0;
  std::map<uint64_t, std::vector<Buffer>> buffers_;  // per interface connection
};

// The four-character code of a format name ("RX24" -> 0x34325852).
uint32_t adf_fourcc(const std::string& name);

}  // namespace vphone
