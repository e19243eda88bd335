/*
 * Takes device nodes out of the phone's bridge at set times after a program start and puts them
 * back at the next start. A start first joins the old timer thread, then adds back the entries
 * marked gone, then starts a new thread. That join must come first, because the entries are read
 * there without the mutex.
 */
#include "node_unplug.h"

#include <algorithm>

#include "log_daemon.h"

namespace vphone {

namespace {
constexpr int kInfo = 4;   // ANDROID_LOG_INFO
constexpr int kError = 6;  // ANDROID_LOG_ERROR
}  // namespace

void NodeUnplug::add(PhoneContext& phone, const std::string& path, std::shared_ptr<DeviceNode> node,
                     int after_ms, const std::string& what) {
  bridge_ = &phone.bridge;
  root_ = phone.root;
  log_ = &phone.log;
  entries_.push_back({path, std::move(node), std::chrono::milliseconds(after_ms), what, false});
}

void NodeUnplug::program_started() {
  if (entries_.empty()) return;
  stop();
  for (Entry& e : entries_) {
    if (!e.gone) continue;
    std::string error;
    if (bridge_->add_node(root_, e.path, e.node, &error)) {
      e.gone = false;
    } else {
      log_->add(kError, "vphone", e.what + " could not be plugged in again: " + error + "\n");
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  stopping_ = false;
  timer_ = std::thread([this, start = std::chrono::steady_clock::now()] { run(start); });
}

void NodeUnplug::run(std::chrono::steady_clock::time_point start) {
  std::vector<Entry*> order;
  for (Entry& e : entries_) order.push_back(&e);
  std::sort(order.begin(), order.end(), [](const Entry* a, const Entry* b) { return a->after < b->after; });
  std::unique_lock<std::mutex> lock(mutex_);
  for (Entry* e : order) {
    // Deadlines count from the program's start, not from the last removal: entries of 500 and 200
    // ms go at 200 and 500. A stop ends the wait early and leaves the rest plugged in.
    if (wake_.wait_until(lock, start + e->after, [this] { return stopping_; })) return;
    bridge_->remove_node(e->path);
    e->gone = true;
    log_->add(kInfo, "vphone", e->what + " unplugged (" + e->path + ")\n");
  }
}

void NodeUnplug::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (timer_.joinable()) timer_.join();
}

}  // namespace vphone
