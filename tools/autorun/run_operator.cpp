#include "run_operator.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "evdev.h"
#include "touch_layout.h"

namespace autorun {

namespace {

// A press the program drops comes within 200 ms of the same key's last
// press; the operator spaces them further.
constexpr milliseconds kDebounceSpacing{250};
// How long a press is held.
constexpr milliseconds kHeld{20};
// A press that no button wait took is given again after this long (a
// screen that hides its pass button until the hardware earns it).
constexpr milliseconds kRetry{300};

bool has(const vphone::LogLine& line, const char* text) {
  return line.text.find(text) != std::string::npos;
}

// The number after `prefix` in the line, or -1.
int number_after(const vphone::LogLine& line, const char* prefix) {
  size_t at = line.text.find(prefix);
  if (at == std::string::npos) return -1;
  return std::atoi(line.text.c_str() + at + std::char_traits<char>::length(prefix));
}

// The text after `prefix` up to the line's end.
std::string text_after(const vphone::LogLine& line, const char* prefix) {
  size_t at = line.text.find(prefix);
  if (at == std::string::npos) return {};
  std::string rest = line.text.substr(at + std::char_traits<char>::length(prefix));
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.pop_back();
  return rest;
}

int answer_key(Answer answer) {
  switch (answer) {
    case Answer::kPass: return kKeyVolumeDown;
    case Answer::kFail: return kKeyPower;
    case Answer::kVolumeUp: return kKeyVolumeUp;
  }
  return kKeyVolumeDown;
}

}  // namespace

double seconds_between(const vphone::LogLine& from, const vphone::LogLine& to) {
  return static_cast<double>(to.sec - from.sec) + (to.nsec - from.nsec) / 1e9;
}

RunOperator::RunOperator(vphone::Phone& phone) : phone_(phone) {}

milliseconds RunOperator::clip(milliseconds timeout) const {
  if (deadline_ == Clock::time_point::max()) return timeout;
  // Rounded up, so that a wait cut by the deadline ends past it.
  auto left = std::chrono::ceil<milliseconds>(deadline_ - Clock::now());
  return std::max(milliseconds{0}, std::min(timeout, left));
}

std::string RunOperator::log_tail(size_t count) const {
  size_t size = phone_.log().size();
  std::string out;
  for (const vphone::LogLine& line : phone_.log().lines(size > count ? size - count : 0)) {
    out += "    " + vphone::format_threadtime(line);
    if (out.back() != '\n') out += '\n';
  }
  return out;
}

bool RunOperator::wait_log(const std::string& text, milliseconds timeout, vphone::LogLine* line) {
  long at = phone_.log().wait_for(
      [&](const vphone::LogLine& l) { return l.text.find(text) != std::string::npos; }, next_,
      clip(timeout));
  if (at < 0) return false;
  next_ = static_cast<size_t>(at) + 1;
  if (line != nullptr) *line = phone_.log().lines(static_cast<size_t>(at)).front();
  return true;
}

bool RunOperator::peek_log(const std::string& text, milliseconds timeout) const {
  return phone_.log().wait_for(
             [&](const vphone::LogLine& l) { return l.text.find(text) != std::string::npos; },
             next_, clip(timeout)) >= 0;
}

bool RunOperator::press(int code) {
  auto* inputs = phone_.find_device<vphone::InputDevices>();
  if (inputs == nullptr) return false;
  auto last = pressed_.find(code);
  if (last != pressed_.end()) std::this_thread::sleep_until(last->second + kDebounceSpacing);
  pressed_[code] = Clock::now();
  if (!inputs->key(code, 1)) return false;
  std::this_thread::sleep_for(kHeld);
  return inputs->key(code, 0);
}

bool RunOperator::tap(int x, int y) {
  auto* inputs = phone_.find_device<vphone::InputDevices>();
  std::string error;
  if (inputs == nullptr || !inputs->touch_down(x, y, 0, &error)) return false;
  std::this_thread::sleep_for(kHeld);
  return inputs->touch_up(0, &error);
}

bool RunOperator::start_run(milliseconds timeout) {
  // The root menu empties the key queue when it starts waiting, so the
  // tap comes after it is shown, and again until the run has started.
  if (!wait_log("ui_show_menu: mmitest uishow menu_change", timeout)) return false;
  auto deadline = Clock::now() + timeout;
  const vphone::TouchPoint row = vphone::touch_row_centre(phone_.profile().screen_width, 1);
  while (Clock::now() < deadline && !past_deadline()) {
    if (!tap(row.x, row.y)) return false;
    size_t before = next_;
    if (wait_log("auto_all_test: mmitest pmenu[0]", kRetry * 2)) {
      // The run reads its list from here on.
      next_ -= 1;
      return true;
    }
    next_ = before;
  }
  return false;
}

bool RunOperator::answer_run(const std::function<Answer(const std::string& title)>& choose,
                             bool retest, milliseconds stall, std::vector<ScreenTime>* times) {
  std::vector<std::string> titles;
  std::string current;
  vphone::LogLine started;
  bool summary = false;
  bool key_test = false;
  // The answer given to a wait that has not yet said it took it: given
  // again every kRetry (a pass button hidden until the hardware earns it,
  // or the key test's keys, which it counts whenever they come).
  std::function<bool()> pending;
  Clock::time_point acted_at;
  Clock::time_point pending_since;
  const int width = phone_.profile().screen_width;
  const int height = phone_.profile().screen_height;
  auto act = [&](std::function<bool()> action) {
    pending = std::move(action);
    acted_at = pending_since = Clock::now();
    return pending();
  };

  for (;;) {
    milliseconds wait = stall;
    if (pending) {
      auto left = std::chrono::duration_cast<milliseconds>(acted_at + kRetry - Clock::now());
      wait = std::max(left, milliseconds{0});
    }
    long at = phone_.log().wait_for([](const vphone::LogLine&) { return true; }, next_, clip(wait));
    if (at < 0) {
      if (!pending || past_deadline()) return false;
      if (Clock::now() - pending_since > stall) return false;
      if (!pending()) return false;
      acted_at = Clock::now();
      continue;
    }
    next_ = static_cast<size_t>(at) + 1;
    const vphone::LogLine line = phone_.log().lines(static_cast<size_t>(at)).front();

    if (has(line, "auto_all_test: mmitest pmenu[")) {
      titles.push_back(text_after(line, "].title="));
    } else if (has(line, "auto_all_test: mmitest Do, id=")) {
      int k = number_after(line, "id=");
      current = k >= 0 && k < static_cast<int>(titles.size()) ? titles[k] : "";
      started = line;
      pending = nullptr;
      if (hook_) hook_(current);
      key_test = current == "- 按键";
      if (key_test && !act([this] {
            return press(kKeyPower) && press(kKeyVolumeDown) && press(kKeyVolumeUp);
          })) {
        return false;
      }
    } else if (has(line, "mmitest select menu = <")) {
      if (times != nullptr) {
        std::string title = text_after(line, "select menu = <");
        title = title.substr(0, title.find("> consume time"));
        times->push_back({title, seconds_between(started, line)});
      }
      pending = nullptr;
    } else if (key_test && has(line, "mmitest key over")) {
      key_test = false;
      pending = nullptr;
    } else if (has(line, "show_multi_test_result: mmitest pmenu[0]")) {
      summary = true;
    } else if (has(line, "auto_all_test: mmitest retest fail cases!")) {
      summary = false;
      current.clear();
    } else if (has(line, "ui_handle_button: mmitest waite key") ||
               has(line, "tp_thread: mmitest tp_width")) {
      bool ok;
      if (summary) {
        // "重测失败项" is the middle button; "返回" the right one.
        vphone::TouchPoint p;
        vphone::touch_button_centre(width, height, retest ? "middle" : "fail", &p);
        ok = act([this, p] { return tap(p.x, p.y); });
      } else {
        int key = answer_key(choose(current));
        // A pass right after another comes from the on-screen pass button
        // while volume down is still within its debounce, as a quick
        // operator's thumb would; the touch and multi-touch screens lock
        // the on-screen buttons.
        bool locked = current == "- 触摸屏" || current == "- 多点触摸";
        auto last = pressed_.find(key);
        if (key == kKeyVolumeDown && !locked && last != pressed_.end() &&
            Clock::now() < last->second + kDebounceSpacing) {
          vphone::TouchPoint p;
          vphone::touch_button_centre(width, height, "pass", &p);
          ok = act([this, p] { return tap(p.x, p.y); });
        } else {
          ok = act([this, key] { return press(key); });
        }
      }
      if (!ok) return false;
    } else if (has(line, "solved") || has(line, "mmitest result=")) {
      if (!key_test) pending = nullptr;
    } else if (has(line, "/productinfo/wholephonetest.txt pcba_phone =")) {
      return true;
    }
    if (pending && Clock::now() >= acted_at + kRetry) {
      if (!pending()) return false;
      acted_at = Clock::now();
    }
  }
}

}  // namespace autorun
