// Device nodes that are unplugged while the program reads them: each is
// removed a given time after the program starts (the program's reads see
// end of file, its ioctls ENODEV, a new open ENOENT, as when a driver goes
// away under its reader) and is back when the program starts again, as
// after a reboot. The input models use it for `vanish_ms`.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge.h"
#include "phone.h"
#include "phone_root.h"

namespace vphone {

class NodeUnplug {
 public:
  ~NodeUnplug() { stop(); }
  // Once, at attach: the node at `path` goes `after_ms` after each start
  // (`what` names it in the log).
  void add(PhoneContext& phone, const std::string& path, std::shared_ptr<DeviceNode> node,
           int after_ms, const std::string& what);
  bool empty() const { return entries_.empty(); }
  // At each start of the program: every node back, the clock started.
  void program_started();
  // Ends the timer; nodes stay as they are.
  void stop();

 private:
  struct Entry {
    std::string path;
    std::shared_ptr<DeviceNode> node;
    std::chrono::milliseconds after;
    std::string what;
    bool gone = false;
  };
  void run(std::chrono::steady_clock::time_point start);

  BridgeServer* bridge_ = nullptr;
  PhoneRoot root_;  // shares the phone's root
  LogDaemon* log_ = nullptr;
  std::vector<Entry> entries_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread timer_;
};

}  // namespace vphone
