// The input verbs: the operator's hands on the phone's keys, touch panel
// and trackball.
//
//   press power           press and release (60 ms held), first waiting
//                         out the program's key debounce when this script
//                         pressed the same key less than 300 ms before
//   press fast power      the same without that wait (to test the debounce)
//   hold volumeup 2       held for two seconds (waits out the debounce too)
//   key down volumedown   pressed and kept down (waits out the debounce too)
//   key up volumedown     ... let go: other steps may come between the two
//   tap 360 640           a touch in screen pixels, scaled to the panel
//   touch down 100 200 1  contact in slot 1 (multi-touch), then
//   touch move 120 220 1  ... moved, then
//   touch up 1            ... lifted
//   trackball -4          vertical movement
#include <thread>

#include "evdev.h"
#include "input_codes.h"
#include "numbers.h"
#include "script.h"
#include "verbs_shared.h"

namespace vphone {

namespace {

constexpr std::chrono::milliseconds kPressTime{60};
constexpr std::chrono::milliseconds kTapTime{50};
// The program drops a press of the key it saw pressed last when it comes
// less than 200 ms after it; a press is spaced this far from the previous
// press of the same key, with room for the program reading either late.
constexpr std::chrono::milliseconds kDebounceSpacing{300};

InputDevices* find_inputs(ScriptContext& c, std::string* error) {
  return c.booted_device<InputDevices>("input devices", error);
}

// Presses the key (value 1), first waiting out the debounce when asked.
StepResult key_press(ScriptContext& c, const std::string& name, bool debounce, InputDevices** pressed_on,
                     int* pressed_code) {
  const int code = input_code(InputCodeKind::kKey, name);
  if (code < 0) return StepResult::stop("\"" + name + "\" is not a key name or code");
  std::string error;
  InputDevices* inputs = find_inputs(c, &error);
  if (!inputs) return StepResult::stop(error);
  auto& presses = c.key_presses();
  auto last = presses.find(code);
  if (debounce && last != presses.end()) std::this_thread::sleep_until(last->second + kDebounceSpacing);
  c.operator_acts();
  presses[code] = std::chrono::steady_clock::now();
  if (!inputs->key(code, 1)) return StepResult::stop("no input device of this phone has the key " + name);
  *pressed_on = inputs;
  *pressed_code = code;
  return StepResult::pass();
}

StepResult key_step(ScriptContext& c, const std::string& name, std::chrono::milliseconds held,
                    bool debounce) {
  InputDevices* inputs = nullptr;
  int code = 0;
  StepResult pressed = key_press(c, name, debounce, &inputs, &code);
  if (!inputs) return pressed;
  std::this_thread::sleep_for(held);
  inputs->key(code, 0);
  return StepResult::pass();
}

StepResult do_key_down(ScriptContext& c, const std::vector<std::string>& a) {
  if (a.size() != 1) return StepResult::stop("usage: key down KEY");
  InputDevices* inputs = nullptr;
  int code = 0;
  return key_press(c, a[0], true, &inputs, &code);
}

StepResult do_key_up(ScriptContext& c, const std::vector<std::string>& a) {
  if (a.size() != 1) return StepResult::stop("usage: key up KEY");
  const int code = input_code(InputCodeKind::kKey, a[0]);
  if (code < 0) return StepResult::stop("\"" + a[0] + "\" is not a key name or code");
  std::string error;
  InputDevices* inputs = find_inputs(c, &error);
  if (!inputs) return StepResult::stop(error);
  c.operator_acts();
  if (!inputs->key(code, 0)) return StepResult::stop("no input device of this phone has the key " + a[0]);
  return StepResult::pass();
}

StepResult do_press(ScriptContext& c, const std::vector<std::string>& a, bool debounce) {
  if (a.size() != 1) return StepResult::stop(debounce ? "usage: press KEY" : "usage: press fast KEY");
  return key_step(c, a[0], kPressTime, debounce);
}

StepResult do_hold(ScriptContext& c, const std::vector<std::string>& a) {
  std::chrono::milliseconds held{};
  if (a.size() != 2 || !parse_seconds(a[1], &held)) return StepResult::stop("usage: hold KEY SECONDS");
  return key_step(c, a[0], held, true);
}

StepResult do_tap(ScriptContext& c, const std::vector<std::string>& a) {
  int x = 0, y = 0;
  if (a.size() != 2 || !parse_int(a[0], 0, 65535, &x) || !parse_int(a[1], 0, 65535, &y))
    return StepResult::stop("usage: tap X Y");
  return tap_at(c, x, y);
}

StepResult do_touch(ScriptContext& c, const std::vector<std::string>& a, bool down) {
  int x = 0, y = 0, slot = 0;
  if (a.size() < 2 || a.size() > 3 || !parse_int(a[0], 0, 65535, &x) || !parse_int(a[1], 0, 65535, &y) ||
      (a.size() == 3 && !parse_int(a[2], 0, 63, &slot)))
    return StepResult::stop(down ? "usage: touch down X Y [SLOT]" : "usage: touch move X Y [SLOT]");
  std::string error;
  InputDevices* inputs = find_inputs(c, &error);
  if (!inputs) return StepResult::stop(error);
  c.operator_acts();
  bool ok = down ? inputs->touch_down(x, y, slot, &error) : inputs->touch_move(x, y, slot, &error);
  return ok ? StepResult::pass() : StepResult::stop(error);
}

StepResult do_touch_up(ScriptContext& c, const std::vector<std::string>& a) {
  int slot = 0;
  if (a.size() > 1 || (a.size() == 1 && !parse_int(a[0], 0, 63, &slot))) return StepResult::stop("usage: touch up [SLOT]");
  std::string error;
  InputDevices* inputs = find_inputs(c, &error);
  c.operator_acts();
  if (!inputs || !inputs->touch_up(slot, &error)) return StepResult::stop(error);
  return StepResult::pass();
}

StepResult do_trackball(ScriptContext& c, const std::vector<std::string>& a) {
  int dy = 0;
  if (a.size() != 1 || !parse_int(a[0], -1000, 1000, &dy) || dy == 0) return StepResult::stop("usage: trackball DY");
  std::string error;
  InputDevices* inputs = find_inputs(c, &error);
  c.operator_acts();
  if (!inputs || !inputs->trackball_move(dy, &error)) return StepResult::stop(error);
  return StepResult::pass();
}

}  // namespace

StepResult tap_at(ScriptContext& c, int x, int y) {
  std::string error;
  InputDevices* inputs = find_inputs(c, &error);
  c.operator_acts();
  if (!inputs || !inputs->touch_down(x, y, 0, &error)) return StepResult::stop(error);
  std::this_thread::sleep_for(kTapTime);
  if (!inputs->touch_up(0, &error)) return StepResult::stop(error);
  return StepResult::pass();
}

std::vector<Verb> input_verbs() {
  using A = const std::vector<std::string>&;
  return {
      {"press", "press KEY", [](ScriptContext& c, A a) { return do_press(c, a, true); }},
      {"press fast", "press fast KEY", [](ScriptContext& c, A a) { return do_press(c, a, false); }},
      {"hold", "hold KEY SECONDS", do_hold},
      {"key down", "key down KEY", do_key_down},
      {"key up", "key up KEY", do_key_up},
      {"tap", "tap X Y", do_tap},
      {"touch down", "touch down X Y [SLOT]", [](ScriptContext& c, A a) { return do_touch(c, a, true); }},
      {"touch move", "touch move X Y [SLOT]", [](ScriptContext& c, A a) { return do_touch(c, a, false); }},
      {"touch up", "touch up [SLOT]", do_touch_up},
      {"trackball", "trackball DY", do_trackball},
  };
}

}  // namespace vphone
