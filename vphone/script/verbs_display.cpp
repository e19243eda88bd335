// Verbs for the display and indicator tests: paths drawn on the touch panel
// and the beginning of a hardware value's history.
//
//   swipe 20 20 20 1250 12        one finger from the first point to the
//                                 second in 12 moves (slot 0), then lifted
//   swipe 100 100 600 100 8 1     the same in slot 1
//   fingers 560 320 160 1120 to 440 500 280 940 6
//                                 two fingers (slots 0 and 1) put down on
//                                 the first two points, moved together to
//                                 the last two in 6 steps, then lifted
//   expect history starts led.color "0,0,0 0,0,200"
//                                 the key's values so far begin with these
//   wait fill 255,0,0 3           the whole screen shows one colour
//
// Each move is a frame of its own, a little apart in time, as a finger's
// reports come from a panel; a move that changes only one coordinate
// reports only that axis, as the input core passes on changes alone.
#include <sstream>
#include <thread>

#include "display_device.h"
#include "evdev.h"
#include "numbers.h"
#include "screen.h"
#include "script.h"
#include "verbs_shared.h"

namespace vphone {

namespace {

constexpr int kDefaultSteps = 10;
constexpr int kMaxSteps = 1000;
constexpr std::chrono::milliseconds kStepTime{15};

// A swiping finger moves on once the program has read the panel's last report (or
// after kReadWait): the swipe is paced by its reader, so a program slowed
// down (a loaded machine, the sanitizer build) loses no report to a full
// event buffer. Drops are tested with a buffer smaller than one report.
constexpr std::chrono::seconds kReadWait{2};

InputDevices* booted_inputs(ScriptContext& c, std::string* error) {
  return c.booted_device<InputDevices>("input devices", error);
}

void step_pause(InputDevices* inputs) {
  const auto until = std::chrono::steady_clock::now() + kReadWait;
  EventDevice* panel = inputs->touch_panel();
  while (panel && !panel->read_up() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(kStepTime);
}

// The point `step` of `steps` on the way from a to b.
int between(int a, int b, int step, int steps) { return a + (b - a) * step / steps; }

StepResult do_swipe(ScriptContext& c, const std::vector<std::string>& a) {
  const char* use = "usage: swipe X1 Y1 X2 Y2 [STEPS] [SLOT]";
  int p[4] = {0, 0, 0, 0};
  int steps = kDefaultSteps, slot = 0;
  if (a.size() < 4 || a.size() > 6) return StepResult::stop(use);
  for (int i = 0; i < 4; ++i) {
    if (!parse_int(a[i], 0, 65535, &p[i])) return StepResult::stop(use);
  }
  if (a.size() >= 5 && !parse_int(a[4], 1, kMaxSteps, &steps)) return StepResult::stop(use);
  if (a.size() == 6 && !parse_int(a[5], 0, 63, &slot)) return StepResult::stop(use);
  std::string error;
  InputDevices* inputs = booted_inputs(c, &error);
  c.operator_acts();
  if (!inputs || !inputs->touch_down(p[0], p[1], slot, &error)) return StepResult::stop(error);
  for (int i = 1; i <= steps; ++i) {
    step_pause(inputs);
    if (!inputs->touch_move(between(p[0], p[2], i, steps), between(p[1], p[3], i, steps), slot,
                            &error)) {
      inputs->touch_up(slot, &error);
      return StepResult::stop(error);
    }
  }
  step_pause(inputs);
  if (!inputs->touch_up(slot, &error)) return StepResult::stop(error);
  return StepResult::pass();
}

StepResult do_fingers(ScriptContext& c, const std::vector<std::string>& a) {
  const char* use = "usage: fingers AX1 AY1 BX1 BY1 to AX2 AY2 BX2 BY2 [STEPS]";
  if (a.size() < 9 || a.size() > 10 || a[4] != "to") return StepResult::stop(use);
  int from[4], to[4];
  for (int i = 0; i < 4; ++i) {
    if (!parse_int(a[i], 0, 65535, &from[i]) || !parse_int(a[5 + i], 0, 65535, &to[i])) {
      return StepResult::stop(use);
    }
  }
  int steps = kDefaultSteps;
  if (a.size() == 10 && !parse_int(a[9], 1, kMaxSteps, &steps)) return StepResult::stop(use);
  std::string error;
  InputDevices* inputs = booted_inputs(c, &error);
  if (!inputs) return StepResult::stop(error);
  c.operator_acts();
  auto lift = [inputs] {
    std::string ignored;
    inputs->touch_up(0, &ignored);
    inputs->touch_up(1, &ignored);
  };
  if (!inputs->touch_down(from[0], from[1], 0, &error)) return StepResult::stop(error);
  std::this_thread::sleep_for(kStepTime);
  if (!inputs->touch_down(from[2], from[3], 1, &error)) {
    lift();
    return StepResult::stop(error);
  }
  for (int i = 1; i <= steps; ++i) {
    for (int finger = 0; finger < 2; ++finger) {
      std::this_thread::sleep_for(kStepTime);
      int x = between(from[2 * finger], to[2 * finger], i, steps);
      int y = between(from[2 * finger + 1], to[2 * finger + 1], i, steps);
      if (!inputs->touch_move(x, y, finger, &error)) {
        lift();
        return StepResult::stop(error);
      }
    }
  }
  std::this_thread::sleep_for(kStepTime);
  lift();
  return StepResult::pass();
}

StepResult do_expect_history_starts(ScriptContext& c, const std::vector<std::string>& a) {
  if (a.size() != 2) return StepResult::stop("usage: expect history starts KEY \"V1 V2 ...\"");
  std::string error;
  Phone* phone = c.phone(&error);
  if (!phone) return StepResult::stop(error);
  if (!phone->state().has(a[0])) return StepResult::fail("unknown state key " + a[0]);
  std::istringstream want_words(a[1]);
  std::vector<std::string> want;
  for (std::string w; want_words >> w;) want.push_back(w);
  const std::vector<std::string> seen = phone->state().history(a[0]);
  std::string seen_text;
  for (const std::string& v : seen) seen_text += (seen_text.empty() ? "" : " ") + v;
  bool ok = seen.size() >= want.size();
  for (size_t i = 0; ok && i < want.size(); ++i) ok = seen[i] == want[i];
  if (!ok) {
    return StepResult::fail("expected " + a[0] + " to have begun \"" + a[1] + "\"; saw \"" +
                            seen_text + "\"");
  }
  return StepResult::pass();
}

bool whole_screen_is(const ScreenImage& image, const uint8_t rgb[3]) {
  if (image.width == 0 || image.blank) return false;
  for (size_t i = 0; i + 2 < image.rgb.size(); i += 3) {
    if (image.rgb[i] != rgb[0] || image.rgb[i + 1] != rgb[1] || image.rgb[i + 2] != rgb[2]) return false;
  }
  return true;
}

StepResult do_wait_fill(ScriptContext& c, const std::vector<std::string>& a) {
  const char* use = "usage: wait fill R,G,B [SECONDS]";
  if (a.empty() || a.size() > 2) return StepResult::stop(use);
  int rgb_int[3];
  std::istringstream in(a[0]);
  std::string part;
  for (int i = 0; i < 3; ++i) {
    if (!std::getline(in, part, ',') || !parse_int(part, 0, 255, &rgb_int[i])) return StepResult::stop(use);
  }
  if (std::getline(in, part, ',')) return StepResult::stop(use);
  const uint8_t rgb[3] = {static_cast<uint8_t>(rgb_int[0]), static_cast<uint8_t>(rgb_int[1]),
                          static_cast<uint8_t>(rgb_int[2])};
  std::chrono::milliseconds timeout{5000};
  if (a.size() == 2 && !parse_seconds(a[1], &timeout)) return StepResult::stop(use);
  std::string error;
  FrameLog* log = screen_frames(c, &error);
  if (!log) return StepResult::stop(error);
  const auto end = std::chrono::steady_clock::now() + timeout;
  // Every frame in turn, from the one shown at the last step on, up to
  // the last one presented before the end.
  for (size_t i = 0;; i = 1) {
    std::shared_ptr<const PresentedFrame> frame = log->at(i, end);
    if (!frame || frame->time > end) break;
    log->drop_before(i);
    if (whole_screen_is(frame->image(), rgb)) {
      c.saw_frame(frame->time);
      return StepResult::pass();
    }
  }
  return StepResult::fail("expected the whole screen in " + a[0] + " within " + a.back() +
                          " s; it was not");
}

}  // namespace

std::vector<Verb> display_verbs() {
  return {
      {"swipe", "swipe X1 Y1 X2 Y2 [STEPS] [SLOT]", do_swipe},
      {"fingers", "fingers AX1 AY1 BX1 BY1 to AX2 AY2 BX2 BY2 [STEPS]", do_fingers},
      {"wait fill", "wait fill R,G,B [SECONDS]", do_wait_fill, true},
      {"expect history starts", "expect history starts KEY \"V1 V2 ...\"", do_expect_history_starts},
  };
}

}  // namespace vphone
