// What the viewer pushes to its pages: one stream of server-sent events per
// open page, fed by one thread that follows the phone.
//
// Events (each `data` is one JSON object):
//   phone     {"profile", "boot", "running"}        boot count and program state
//   reset     {}                                    start of a backlog: forget what was shown
//   frame     {"seq", "width", "height", "blank"}   a new frame at /api/frame.png
//   backlight {"level"}                             display backlight, 0..1, -1 unknown
//   state     {"key", "value"}                      a state-tree key changed (all keys on connect)
//   log       {"i", "priority", "tag", "text", "line"}
//   at        {"i", "port", "text", "reply", "time"}
//   results   {}                                    a result file changed: fetch /api/results
//
// A new page first gets the phone, the whole state, the newest frame and
// the last kBacklogLines log lines and kBacklogCommands AT commands, then
// every change after them, with no gap and nothing twice: the one hub
// thread reads the log and the command log by index and hands out both the
// backlog and the changes.
//
// A page that reads too slowly (kMaxQueuedBytes unsent) is cut off; the
// browser reconnects and gets a fresh backlog. The hub's thread sleeps
// until something happens: a log line, an AT command or a state change
// while pages are open, a new page, a new phone. A phone without pages
// wakes it for nothing but state changes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "frame_feed.h"
#include "http_server.h"

namespace vphone {

class Phone;

// One open page's queue of events, already in the stream's format; the
// viewer's server takes them as its loop gets to them (see http_server.h).
class ViewerClient : public http::StreamSource {
 public:
  // The server's side: see http::StreamSource.
  bool take(std::string* out) override;
  void set_wake(std::function<void()> wake) override;
  void closed() override;
  // Called once by closed(): the hub forgets the client.
  void on_gone(std::function<void()> fn);

  void push(const std::string& event);
  void close();
  bool is_closed() const;

 private:
  mutable std::mutex mutex_;
  std::string queued_;
  bool closed_ = false;
  std::function<void()> wake_;
  std::function<void()> gone_;
};

class EventHub {
 public:
  static constexpr size_t kBacklogLines = 2000;
  static constexpr size_t kBacklogCommands = 500;
  static constexpr size_t kMaxQueuedBytes = 4u << 20;
  // The welcome's log and AT parts stay within these, so that a welcome
  // always fits a page's queue.
  static constexpr size_t kBacklogLogBytes = 1u << 20;
  static constexpr size_t kBacklogAtBytes = 512u << 10;

  // `frames` gives the newest frame for a new page; `watching` is told
  // when the first page connects and when the last one leaves.
  EventHub(std::function<Frame()> frames, std::function<void(bool)> watching);
  ~EventHub();
  EventHub(const EventHub&) = delete;
  EventHub& operator=(const EventHub&) = delete;

  // Follows `phone` (null: none). Returns once the hub no longer uses the
  // previous one. Pages get "reset" when a phone replaces another.
  void attach(Phone* phone);

  std::shared_ptr<ViewerClient> connect();
  void disconnect(const std::shared_ptr<ViewerClient>& client);
  size_t clients() const;

  // A new frame (from the frame feed's thread).
  void post_frame(const Frame& frame);
  // A result file changed (from the result watch's thread).
  void post_results();
  // Stops the thread and closes every page's stream.
  void shutdown();

  static std::string event(const char* name, const std::string& json);
  static std::string frame_json(const Frame& frame);

 private:
  void run();
  void poll_locked(bool any_clients);
  // A new page's first events: the phone, the whole state, the backlight,
  // the backlogs and the newest frame.
  std::string welcome_locked();
  void broadcast(const std::string& event);
  // From the log's and the modem's threads: new lines or commands.
  void note_activity();

  std::function<Frame()> frames_;
  std::function<void(bool)> watching_;

  std::mutex phone_mutex_;  // held while the hub thread reads the phone
  Phone* phone_ = nullptr;
  int state_watch_ = 0;
  int log_subscription_ = 0;
  int at_subscription_ = 0;
  size_t log_cursor_ = 0;
  size_t at_cursor_ = 0;
  int boot_seen_ = -1;
  bool running_seen_ = false;
  double backlight_seen_ = -2;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::shared_ptr<ViewerClient>> clients_;
  std::vector<std::shared_ptr<ViewerClient>> pending_;
  std::vector<std::pair<std::string, std::string>> state_changes_;
  bool activity_ = false;    // log lines or AT commands for the pages
  bool phone_news_ = false;  // attach() changed the phone
  bool stopping_ = false;
  std::thread thread_;
};

// The display backlight as a fraction of its maximum, from the backlight
// class device in the phone's /sys; -1 when the phone has none.
double display_backlight(Phone& phone);

}  // namespace vphone
