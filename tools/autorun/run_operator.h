// A scripted operator for the automatic run on a virtual phone, for the
// run's benchmark and its kill soak. It reads the program's log as a
// person reads the screen: it learns which screen is on from the run's own
// lines and answers as soon as the screen takes an answer.
#pragma once

#include <chrono>
#include <map>
#include <functional>
#include <string>
#include <vector>

#include "log_daemon.h"
#include "phone.h"

namespace autorun {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Linux key codes of the phone's hardware keys.
constexpr int kKeyPower = 116;       // fail
constexpr int kKeyVolumeDown = 114;  // pass
constexpr int kKeyVolumeUp = 115;    // the middle action

// How the operator answers a screen of the run.
enum class Answer { kPass, kFail, kVolumeUp };

// One screen of the run as the log shows it.
struct ScreenTime {
  std::string title;
  double seconds = 0;  // from "mmitest Do" to its "consume time" line, by the log's clock
};

class RunOperator {
 public:
  explicit RunOperator(vphone::Phone& phone);

  // Waits for a line holding `text` after the last line the operator
  // looked at and moves past it. False on time-out.
  bool wait_log(const std::string& text, milliseconds timeout, vphone::LogLine* line = nullptr);
  // Presses and releases a key, first waiting out the program's 200 ms
  // debounce when the same key was pressed shortly before.
  bool press(int code);
  // Touches and lifts at a screen pixel.
  bool tap(int x, int y);
  // Waits for the root menu and starts the automatic run from its first row.
  bool start_run(milliseconds timeout);
  // Answers every screen of a started run with `choose(title)` and leaves
  // the summary with "返回" (or "重测失败项" when `retest`, answering the
  // retest's screens the same way). Ends when the run has written the
  // whole-phone file. False when the run stalls for `stall`.
  bool answer_run(const std::function<Answer(const std::string& title)>& choose, bool retest,
                  milliseconds stall, std::vector<ScreenTime>* times = nullptr);
  // Called with the title of each screen as the run starts it, before the
  // operator answers it (a bench moves the phone for the sensor screens).
  void set_screen_hook(std::function<void(const std::string& title)> hook) { hook_ = std::move(hook); }
  // Waits for a line holding `text` from the screen's start on without
  // moving past it (for a screen hook).
  bool peek_log(const std::string& text, milliseconds timeout) const;

  // After `deadline` every wait ends at once and reports failure.
  void set_deadline(Clock::time_point deadline) { deadline_ = deadline; }
  bool past_deadline() const { return Clock::now() >= deadline_; }
  // The index of the first log line the operator has not looked at.
  size_t position() const { return next_; }
  // Lines before log line `index` are not looked at (a new boot's operator).
  void start_at(size_t index) { next_ = index; }
  // The last `count` lines of the log, for a failure message.
  std::string log_tail(size_t count) const;

 private:
  milliseconds clip(milliseconds timeout) const;

  vphone::Phone& phone_;
  size_t next_ = 0;
  std::map<int, Clock::time_point> pressed_;
  Clock::time_point deadline_ = Clock::time_point::max();
  std::function<void(const std::string& title)> hook_;
};

// Seconds between two log lines, by the phone's log clock.
double seconds_between(const vphone::LogLine& from, const vphone::LogLine& to);

}  // namespace autorun
