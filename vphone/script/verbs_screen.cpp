// The screen's verbs: what the operator reads on the phone's screen, and
// screenshots.
//
//   wait text "测试成功" 5              waits until the text is shown
//   wait text "成功" 5 color=green      ... in that colour
//   expect text "PASS" color=green     it is shown now, in that colour
//   expect no text "FAIL"              it is not shown
//   dump screen                        prints every text run (debugging)
//   shot after-boot.png                saves the screen as a PNG
//
// A text is found when it is part of one text run that the screen reader
// found (see vphone/devices/screen_text.h). A blanked screen shows no text.
#include <filesystem>
#include <iostream>
#include <thread>

#include "display_device.h"
#include "screen_text.h"
#include "script.h"

namespace vphone {

namespace {

constexpr std::chrono::milliseconds kDefaultWait{10000};
constexpr std::chrono::milliseconds kPoll{100};

Screen* find_screen(ScriptContext& c, std::string* error) {
  Display* display = c.booted_device<Display>("display", error);
  return display ? &display->screen() : nullptr;
}

std::vector<TextRun> read_screen(const Screen& screen, bool* blank) {
  ScreenImage image = screen.capture();
  *blank = image.blank;
  const ScreenReader* reader = ScreenReader::builtin();
  if (image.blank || !reader) return {};
  return reader->read(image);
}

std::string describe(const TextRun& run) {
  return "\"" + run.text + "\" at " + std::to_string(run.x) + "," + std::to_string(run.y) + " in " +
         colour_name(run.r, run.g, run.b);
}

// What the screen shows, for failure messages.
std::string shown(const std::vector<TextRun>& runs, bool blank) {
  if (blank) return "    (the screen is blanked)\n";
  if (runs.empty()) return "    (no text on the screen)\n";
  std::string text = "    the screen shows:\n";
  for (const TextRun& run : runs) text += "      " + describe(run) + "\n";
  return text;
}

bool contains(const TextRun& run, const std::string& text) { return run.text.find(text) != std::string::npos; }

StepResult do_wait_text(ScriptContext& c, const std::vector<std::string>& a) {
  std::chrono::milliseconds timeout = kDefaultWait;
  uint8_t want[3] = {0, 0, 0};
  bool colour = false;
  bool ok = !a.empty() && !a[0].empty() && a.size() <= 3;
  std::string seconds = "10";
  for (size_t i = 1; ok && i < a.size(); ++i) {
    if (a[i].rfind("color=", 0) == 0 && !colour) {
      colour = parse_colour(a[i].substr(6), want);
      ok = colour;
    } else if (i == 1) {
      ok = parse_seconds(a[i], &timeout);
      seconds = a[i];
    } else {
      ok = false;
    }
  }
  if (!ok) return StepResult::stop("usage: wait text \"TEXT\" [SECONDS] [color=NAME|R,G,B]");
  std::string error;
  Screen* screen = find_screen(c, &error);
  if (!screen) return StepResult::stop(error);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<TextRun> runs;
  bool blank = false;
  uint64_t seen = ~uint64_t{0};
  for (;;) {
    // The shown buffer may be drawn into directly (no new post), so the
    // screen is read again every poll, not only when it changes.
    seen = screen->generation();
    runs = read_screen(*screen, &blank);
    for (const TextRun& run : runs) {
      if (!contains(run, a[0])) continue;
      if (!colour || (run.r == want[0] && run.g == want[1] && run.b == want[2])) {
        return StepResult::pass();
      }
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    screen->wait_change(seen, std::min<std::chrono::milliseconds>(
                                  kPoll, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now)));
  }
  std::string what = "\"" + a[0] + "\"";
  if (colour) what += " in " + colour_name(want[0], want[1], want[2]);
  return StepResult::stop("expected the text " + what + " on the screen within " + seconds +
                          " s; it did not come\n" + shown(runs, blank) + c.log_tail(8));
}

StepResult do_expect_text(ScriptContext& c, const std::vector<std::string>& a) {
  uint8_t want[3] = {0, 0, 0};
  bool colour = false;
  if (a.size() == 2 && a[1].rfind("color=", 0) == 0) colour = parse_colour(a[1].substr(6), want);
  if (a.empty() || a[0].empty() || a.size() > 2 || (a.size() == 2 && !colour))
    return StepResult::stop("usage: expect text \"TEXT\" [color=NAME|R,G,B]");
  std::string error;
  Screen* screen = find_screen(c, &error);
  if (!screen) return StepResult::stop(error);
  bool blank = false;
  std::vector<TextRun> runs = read_screen(*screen, &blank);
  const TextRun* other_colour = nullptr;
  for (const TextRun& run : runs) {
    if (!contains(run, a[0])) continue;
    if (!colour || (run.r == want[0] && run.g == want[1] && run.b == want[2])) return StepResult::pass();
    other_colour = &run;
  }
  if (other_colour) {
    return StepResult::fail("expected the text \"" + a[0] + "\" in " + colour_name(want[0], want[1], want[2]) +
                            "; it is shown as " + describe(*other_colour));
  }
  return StepResult::fail("expected the text \"" + a[0] + "\" on the screen; it is not there\n" +
                          shown(runs, blank));
}

StepResult do_expect_no_text(ScriptContext& c, const std::vector<std::string>& a) {
  if (a.size() != 1 || a[0].empty()) return StepResult::stop("usage: expect no text \"TEXT\"");
  std::string error;
  Screen* screen = find_screen(c, &error);
  if (!screen) return StepResult::stop(error);
  bool blank = false;
  for (const TextRun& run : read_screen(*screen, &blank)) {
    if (contains(run, a[0])) return StepResult::fail("expected no text \"" + a[0] + "\"; the screen shows " + describe(run));
  }
  return StepResult::pass();
}

StepResult do_dump_screen(ScriptContext& c, const std::vector<std::string>& a) {
  if (!a.empty()) return StepResult::stop("usage: dump screen");
  std::string error;
  Screen* screen = find_screen(c, &error);
  if (!screen) return StepResult::stop(error);
  ScreenImage image = screen->capture();
  bool blank = false;
  std::vector<TextRun> runs = read_screen(*screen, &blank);
  std::cout << c.script_path() << ": screen " << image.width << "x" << image.height << " from "
            << (image.source.empty() ? "nothing" : image.source + " buffer " + std::to_string(image.buffer)) << "\n"
            << shown(runs, blank);
  std::cout.flush();
  return StepResult::pass();
}

StepResult do_shot(ScriptContext& c, const std::vector<std::string>& a) {
  if (a.size() != 1 || a[0].empty()) return StepResult::stop("usage: shot FILE.png");
  std::string error;
  Screen* screen = find_screen(c, &error);
  if (!screen) return StepResult::stop(error);
  if (!save_png(screen->capture(), a[0], &error)) return StepResult::fail("cannot save the screen: " + error);
  return StepResult::pass();
}

}  // namespace

std::vector<Verb> screen_verbs() {
  return {
      {"wait text", "wait text \"TEXT\" [SECONDS] [color=NAME|R,G,B]", do_wait_text},
      {"expect text", "expect text \"TEXT\" [color=NAME|R,G,B]", do_expect_text},
      {"expect no text", "expect no text \"TEXT\"", do_expect_no_text},
      {"dump screen", "dump screen", do_dump_screen},
      {"shot", "shot FILE.png", do_shot},
  };
}

}  // namespace vphone
