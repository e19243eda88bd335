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
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include "display_device.h"
#include "png_writer.h"
#include "screen_text.h"
#include "script.h"
#include "verbs_shared.h"

namespace vphone {

namespace {

constexpr std::chrono::milliseconds kDefaultWait{10000};

bool contains(const TextRun& run, const std::string& text) { return run.text.find(text) != std::string::npos; }

// Whether a run shows `text` (in the colour, when one is given).
struct TextWanted {
  std::string text;
  bool colour = false;
  uint8_t rgb[3] = {0, 0, 0};
  bool in(const TextRun& run) const {
    return contains(run, text) && (!colour || (run.r == rgb[0] && run.g == rgb[1] && run.b == rgb[2]));
  }
  std::string what() const {
    return "\"" + text + "\"" + (colour ? " in " + colour_name(rgb[0], rgb[1], rgb[2]) : "");
  }
};

// With VPHONE_READ_FRAMES=DIR every screen image a verb reads is kept in
// DIR once, as a PNG named by its pixels, so that the reader can be
// checked over every screen a run of scenarios read (tools/reader_check).
void keep_read_image(const ScreenImage& image) {
  static const char* dir = std::getenv("VPHONE_READ_FRAMES");
  if (!dir || !*dir || image.width <= 0 || image.rgb.empty()) return;
  uint64_t h = 0xcbf29ce484222325ULL ^ static_cast<uint64_t>(image.width) << 32 ^ static_cast<uint64_t>(image.height);
  for (uint8_t b : image.rgb) h = (h ^ b) * 0x100000001b3ULL;
  char name[32];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(h));
  const std::string path = std::string(dir) + "/" + name + ".png";
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) return;
  // Written aside and renamed: scenarios run side by side.
  const std::string part = path + "." + std::to_string(getpid()) + ".part";
  std::string error;
  if (write_png(part, image.width, image.height, image.rgb.data(), PngEffort::kFast, &error))
    std::filesystem::rename(part, path, ec);
}

std::string dropped_note(const FrameLog& log) {
  if (log.dropped() == 0) return "";
  return "    (" + std::to_string(log.dropped()) +
         " frames came faster than they were read and were dropped unseen)\n";
}

StepResult do_wait_text(ScriptContext& c, const std::vector<std::string>& a) {
  std::chrono::milliseconds timeout = kDefaultWait;
  TextWanted want;
  bool ok = !a.empty() && !a[0].empty() && a.size() <= 3;
  std::string seconds = "10";
  for (size_t i = 1; ok && i < a.size(); ++i) {
    if (a[i].rfind("color=", 0) == 0 && !want.colour) {
      want.colour = parse_colour(a[i].substr(6), want.rgb);
      ok = want.colour;
    } else if (i == 1) {
      ok = parse_seconds(a[i], &timeout);
      seconds = a[i];
    } else {
      ok = false;
    }
  }
  if (!ok) return StepResult::stop("usage: wait text \"TEXT\" [SECONDS] [color=NAME|R,G,B]");
  want.text = a[0];
  std::string error;
  FrameLog* log = screen_frames(c, &error);
  if (!log) return StepResult::stop(error);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Every frame in turn, from the one shown at the last step on, waking
  // as each is presented.
  // A judged frame leaves the log as the next is taken, so a log that
  // overflows drops frames not yet judged, oldest first. Frames presented
  // after the deadline are not the wait's: a screen that never rests would
  // otherwise keep a slower reader judging for ever.
  for (size_t i = 0;; i = 1) {
    std::shared_ptr<const PresentedFrame> frame = log->at(i, deadline);
    if (!frame || frame->time > deadline) break;
    log->drop_before(i);
    for (const TextRun& run : frame_text(c, *frame)) {
      if (want.in(run)) {
        c.saw_frame(frame->time);
        return StepResult::pass();
      }
    }
  }
  std::shared_ptr<const PresentedFrame> last = log->newest();
  return StepResult::stop("expected the text " + want.what() + " on the screen within " + seconds +
                          " s; it did not come\n" + shown(frame_text(c, *last), last->blank) +
                          dropped_note(*log) + c.log_tail(8));
}

StepResult do_expect_text(ScriptContext& c, const std::vector<std::string>& a) {
  TextWanted want;
  if (a.size() == 2 && a[1].rfind("color=", 0) == 0) want.colour = parse_colour(a[1].substr(6), want.rgb);
  if (a.empty() || a[0].empty() || a.size() > 2 || (a.size() == 2 && !want.colour))
    return StepResult::stop("usage: expect text \"TEXT\" [color=NAME|R,G,B]");
  want.text = a[0];
  std::string error;
  FrameLog* log = screen_frames(c, &error);
  if (!log) return StepResult::stop(error);
  log->drop_all_but_newest();
  std::shared_ptr<const PresentedFrame> now = log->newest();
  const std::vector<TextRun>& runs = frame_text(c, *now);
  const TextRun* other_colour = nullptr;
  for (const TextRun& run : runs) {
    if (want.in(run)) {
      c.saw_frame(now->time);
      return StepResult::pass();
    }
    if (contains(run, a[0])) other_colour = &run;
  }
  if (other_colour) {
    return StepResult::fail("expected the text " + want.what() + "; it is shown as " + describe(*other_colour));
  }
  return StepResult::fail("expected the text \"" + a[0] + "\" on the screen; it is not there\n" +
                          shown(runs, now->blank));
}

StepResult do_expect_no_text(ScriptContext& c, const std::vector<std::string>& a) {
  if (a.size() != 1 || a[0].empty()) return StepResult::stop("usage: expect no text \"TEXT\"");
  std::string error;
  FrameLog* log = screen_frames(c, &error);
  if (!log) return StepResult::stop(error);
  log->drop_all_but_newest();
  for (const TextRun& run : frame_text(c, *log->newest())) {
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
  c.shots().push_back(a[0]);
  return StepResult::pass();
}

}  // namespace

Screen* find_screen(ScriptContext& c, std::string* error) {
  Display* display = c.booted_device<Display>("display", error);
  return display ? &display->screen() : nullptr;
}

std::vector<TextRun> read_screen(const Screen& screen, bool* blank) {
  ScreenImage image = screen.capture();
  *blank = image.blank;
  return read_image(image);
}

std::vector<TextRun> read_image(const ScreenImage& image) {
  const ScreenReader* reader = ScreenReader::builtin();
  if (image.blank || !reader) return {};
  keep_read_image(image);
  return reader->read(image);
}

FrameLog* screen_frames(ScriptContext& c, std::string* error) {
  Screen* screen = find_screen(c, error);
  if (!screen) return nullptr;
  ScreenWatch& watch = c.screen_watch();
  if (!watch.log || watch.screen != screen) {
    watch.screen = screen;
    watch.texts.clear();
    watch.log = screen->record();
  }
  return watch.log.get();
}

const std::vector<TextRun>& frame_text(ScriptContext& c, const PresentedFrame& frame) {
  ScreenWatch& watch = c.screen_watch();
  auto it = watch.texts.find(frame.seq);
  if (it != watch.texts.end()) return it->second;
  // Frames gone from the log are not asked for again.
  while (watch.texts.size() >= 2 * FrameLog::kMaxFrames) watch.texts.erase(watch.texts.begin());
  std::vector<TextRun> runs;
  const ScreenReader* reader = ScreenReader::builtin();
  if (!frame.blank && frame.width > 0 && reader) {
    const ScreenImage image = frame.image();
    keep_read_image(image);
    runs = reader->read(image);
  }
  return watch.texts.emplace(frame.seq, std::move(runs)).first->second;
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

std::vector<Verb> screen_verbs() {
  return {
      {"wait text", "wait text \"TEXT\" [SECONDS] [color=NAME|R,G,B]", do_wait_text, true},
      {"expect text", "expect text \"TEXT\" [color=NAME|R,G,B]", do_expect_text, true},
      {"expect no text", "expect no text \"TEXT\"", do_expect_no_text, true},
      {"dump screen", "dump screen", do_dump_screen, true},
      {"shot", "shot FILE.png", do_shot, true},
  };
}

}  // namespace vphone
