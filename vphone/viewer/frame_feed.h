// The viewer's live screen: a thread that turns what the phone's screen
// shows into PNG frames while at least one viewer watches, and does no
// work at all while none does.
//
// The program may draw straight into the shown buffer without posting a
// new one, so the screen is looked at again every 100 ms even when its
// generation has not changed; a frame is made only when the pixels (or the
// blanking) changed. At most one frame is made every 33 ms: a burst of
// posts shows its newest picture, never a queue of stale ones.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "screen.h"

namespace vphone {

struct Frame {
  uint64_t seq = 0;  // 0: no frame yet
  std::shared_ptr<const std::string> png;
  int width = 0, height = 0;
  bool blank = false;
};

class FrameFeed {
 public:
  static constexpr std::chrono::milliseconds kMinInterval{33};
  static constexpr std::chrono::milliseconds kPoll{100};

  // `on_frame` runs on the feed's thread for every new frame.
  explicit FrameFeed(std::function<void(const Frame&)> on_frame);
  ~FrameFeed();
  FrameFeed(const FrameFeed&) = delete;
  FrameFeed& operator=(const FrameFeed&) = delete;

  // The screen to watch (null: none). Returns once the feed no longer
  // uses the previous one.
  void attach(Screen* screen);
  // Frames are made only while `watching` is true (a viewer is connected).
  void set_watching(bool watching);
  // The newest frame; made now from the screen when the feed has none
  // that is current (nobody was watching).
  Frame latest();

 private:
  void run();
  // Captures and encodes when the picture changed; with use_mutex_ held.
  bool refresh_locked();

  std::function<void(const Frame&)> on_frame_;
  std::mutex use_mutex_;  // held while the screen is read
  Screen* screen_ = nullptr;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool watching_ = false;
  bool stopping_ = false;
  Frame frame_;
  bool frame_current_ = false;  // frame_ follows the screen (the thread runs)
  std::vector<uint8_t> last_rgb_;
  bool last_blank_ = false;
  int last_width_ = 0, last_height_ = 0;
  std::thread thread_;
};

}  // namespace vphone
