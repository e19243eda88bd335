// The viewer's frame thread: see frame_feed.h.
#include "frame_feed.h"

#include "png_encoder.h"

namespace vphone {

FrameFeed::FrameFeed(std::function<void(const Frame&)> on_frame) : on_frame_(std::move(on_frame)) {
  thread_ = std::thread([this] { run(); });
}

// The flag is set under mutex_ so that run() cannot test it, miss the notification and sleep on.
// run() looks at it only at the top of its loop, so join() may wait out one pause, capture and
// poll.
FrameFeed::~FrameFeed() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void FrameFeed::attach(Screen* screen) {
  // use_mutex_ is taken before mutex_, as in refresh_locked(); the reverse order could deadlock.
  // run() holds it through wait_change(), so this call may wait about kPoll.
  std::lock_guard<std::mutex> use(use_mutex_);
  screen_ = screen;
  std::lock_guard<std::mutex> lock(mutex_);
  frame_current_ = false;
  last_rgb_.clear();
  last_width_ = last_height_ = 0;
  wake_.notify_all();
}

void FrameFeed::set_watching(bool watching) {
  std::lock_guard<std::mutex> lock(mutex_);
  watching_ = watching;
  // From here on nobody keeps frame_ up to date, so the next latest() must capture again.
  if (!watching) frame_current_ = false;
  wake_.notify_all();
}

bool FrameFeed::refresh_locked() {
  if (!screen_) return false;
  ScreenImage image = screen_->capture();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The seq test makes the very first picture count as new even if it equals the initial last_
    // values.
    if (image.width == last_width_ && image.height == last_height_ && image.blank == last_blank_ &&
        image.rgb == last_rgb_ && frame_.seq != 0)
      return false;
  }
  Frame frame;
  frame.width = image.width;
  frame.height = image.height;
  frame.blank = image.blank;
  if (image.width > 0 && image.height > 0) {
    auto png = std::make_shared<std::string>();
    std::string error;
    if (encode_png(image, png.get(), &error)) frame.png = std::move(png);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // frame_ survives attach(), so numbers keep rising across screens and 0 keeps meaning "no
    // frame yet".
    frame.seq = frame_.seq + 1;
    frame_ = frame;
    last_rgb_ = std::move(image.rgb);
    last_blank_ = image.blank;
    last_width_ = image.width;
    last_height_ = image.height;
  }
  return true;
}

Frame FrameFeed::latest() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (frame_current_ && frame_.seq != 0) return frame_;
  }
  std::lock_guard<std::mutex> use(use_mutex_);
  refresh_locked();
  std::lock_guard<std::mutex> lock(mutex_);
  return frame_;
}

void FrameFeed::run() {
  uint64_t seen = 0;
  std::chrono::steady_clock::time_point last_frame{};
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || (watching_ && screen_ != nullptr); });
      if (stopping_) return;
    }
    // Never two frames closer than kMinInterval; the picture is captured
    // after the pause, so it is the newest one.
    auto next = last_frame + kMinInterval;
    // The pause is made with no lock held, so attach() and latest() are not held up by it.
    if (std::chrono::steady_clock::now() < next) std::this_thread::sleep_until(next);
    bool made = false;
    {
      std::lock_guard<std::mutex> use(use_mutex_);
      // attach(nullptr) may have come during the pause.
      if (!screen_) continue;
      made = refresh_locked();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Copied rather than set to true, because set_watching(false) may have come during the
        // capture.
        frame_current_ = watching_;
      }
      if (made) {
        last_frame = std::chrono::steady_clock::now();
        Frame frame;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          frame = frame_;
        }
        // Runs with use_mutex_ held, so the callback must not call attach(), which would lock it
        // again.
        on_frame_(frame);
      }
      seen = screen_->wait_change(seen, kPoll);
    }
  }
}

}  // namespace vphone
