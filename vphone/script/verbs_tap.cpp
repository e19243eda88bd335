// Taps by meaning: what the operator touches, named as the operator sees
// it, at whatever size the screen is.
//
//   tap text "- 整机单项测试"   the centre of that text as read from the screen
//   tap button pass            the bottom buttons: pass, middle, fail
//   tap row 3                  menu row 3 (1 is the row under the title bar)
//   tap item "- 充电"           that menu item: tapped where it is shown, the
//                              middle button (next page) turning pages
//                              until it is
//
// A text must be on the screen exactly once: a text that is part of
// several runs, or twice in one, is ambiguous unless exactly one run is
// that text and nothing more. Buttons and rows lie where the program's
// touch layer puts its keys for the shown buffer's size (touch_layout.h).
#include "touch_layout.h"
#include "verbs_shared.h"

namespace vphone {

namespace {

size_t count_chars(const std::string& text, size_t end) {
  size_t n = 0;
  for (size_t i = 0; i < end && i < text.size(); ++i) n += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
  return n;
}

struct Occurrence {
  const TextRun* run;
  size_t at;  // byte offset of the text in the run
};

StepResult do_tap_text(ScriptContext& c, const std::vector<std::string>& a) {
  if (a.size() != 1 || a[0].empty()) return StepResult::stop("usage: tap text \"TEXT\"");
  std::string error;
  FrameLog* log = screen_frames(c, &error);
  if (!log) return StepResult::stop(error);
  log->drop_all_but_newest();
  std::shared_ptr<const PresentedFrame> now = log->newest();
  c.saw_frame(now->time);
  const bool blank = now->blank;
  const std::vector<TextRun> runs = frame_text(c, *now);
  std::vector<Occurrence> found;
  std::vector<Occurrence> whole;
  for (const TextRun& run : runs) {
    for (size_t at = run.text.find(a[0]); at != std::string::npos; at = run.text.find(a[0], at + 1)) {
      found.push_back({&run, at});
    }
    if (run.text == a[0]) whole.push_back({&run, 0});
  }
  if (found.empty()) {
    return StepResult::stop("expected the text \"" + a[0] + "\" on the screen to tap; it is not there\n" +
                            shown(runs, blank));
  }
  if (found.size() > 1 && whole.size() != 1) {
    std::string where;
    for (const Occurrence& o : found) where += "      " + describe(*o.run) + "\n";
    return StepResult::stop("the text \"" + a[0] + "\" to tap is on the screen " + std::to_string(found.size()) +
                            " times:\n" + where);
  }
  const Occurrence& o = found.size() == 1 ? found[0] : whole[0];
  const TextRun& run = *o.run;
  const size_t first = count_chars(run.text, o.at);
  const size_t after = count_chars(run.text, o.at + a[0].size());
  if (after > run.cell_x.size() || first >= after) return StepResult::stop("the screen reader lost the cells of " + describe(run));
  const int left = run.cell_x[first];
  const int right = after < run.cell_x.size() ? run.cell_x[after] : run.x + run.width;
  return tap_at(c, (left + right) / 2, run.y - run.height / 2);
}

// The shown buffer's size, which is the program's screen geometry.
bool screen_size(ScriptContext& c, int* width, int* height, std::string* error) {
  Screen* screen = find_screen(c, error);
  if (!screen) return false;
  if (!screen->size(width, height)) {
    *error = "nothing is shown on the screen yet, so it has no buttons or rows";
    return false;
  }
  return true;
}

StepResult do_tap_button(ScriptContext& c, const std::vector<std::string>& a) {
  int width = 0, height = 0;
  TouchPoint p;
  if (a.size() != 1 || !touch_button_centre(1, 1, a[0], &p)) return StepResult::stop("usage: tap button pass|middle|fail");
  std::string error;
  if (!screen_size(c, &width, &height, &error)) return StepResult::stop(error);
  touch_button_centre(width, height, a[0], &p);
  return tap_at(c, p.x, p.y);
}

StepResult do_tap_row(ScriptContext& c, const std::vector<std::string>& a) {
  const char* use = "usage: tap row N";
  if (a.size() != 1 || a[0].empty() || a[0].size() > 2 || a[0].find_first_not_of("0123456789") != std::string::npos)
    return StepResult::stop(use);
  const int row = std::stoi(a[0]);
  int width = 0, height = 0;
  std::string error;
  if (!screen_size(c, &width, &height, &error)) return StepResult::stop(error);
  const int rows = touch_row_count(height);
  if (row < 1 || row > rows) {
    return StepResult::stop("row " + a[0] + " is not a touch row: a " + std::to_string(width) + "x" +
                            std::to_string(height) + " screen has rows 1 to " + std::to_string(rows));
  }
  const TouchPoint p = touch_row_centre(width, row);
  return tap_at(c, p.x, p.y);
}

bool frame_shows(ScriptContext& c, const PresentedFrame& frame, const std::string& text) {
  for (const TextRun& run : frame_text(c, frame)) {
    if (run.text.find(text) != std::string::npos) return true;
  }
  return false;
}

// Pages a menu may have before an item is given up.
constexpr int kMaxPages = 12;
// How long a page turn may take to show, and how long a shown page is
// watched for more frames before it counts as drawn.
constexpr std::chrono::seconds kPageTurnWait{5};
constexpr std::chrono::milliseconds kPageSettle{400};

StepResult do_tap_item(ScriptContext& c, const std::vector<std::string>& a) {
  if (a.size() != 1 || a[0].empty()) return StepResult::stop("usage: tap item \"TEXT\"");
  std::string error;
  FrameLog* log = screen_frames(c, &error);
  if (!log) return StepResult::stop(error);
  for (int turned = 0;; ++turned) {
    log->drop_all_but_newest();
    std::shared_ptr<const PresentedFrame> now = log->newest();
    if (frame_shows(c, *now, a[0])) return do_tap_text(c, a);
    if (turned == kMaxPages) {
      return StepResult::stop("the item \"" + a[0] + "\" is on none of " + std::to_string(kMaxPages + 1) +
                              " pages the middle button turned to\n" + shown(frame_text(c, *now), now->blank));
    }
    c.saw_frame(now->time);
    StepResult tapped = do_tap_button(c, {"middle"});
    if (!tapped.ok) return tapped;
    // The frames after the tap, until the item shows or the new page has
    // stopped changing.
    const auto give_up = std::chrono::steady_clock::now() + kPageTurnWait;
    bool changed = false;
    for (;;) {
      const auto settle = std::chrono::steady_clock::now() + kPageSettle;
      std::shared_ptr<const PresentedFrame> frame = log->at(1, changed && settle < give_up ? settle : give_up);
      if (!frame || frame->time > give_up) break;
      log->drop_before(1);
      changed = true;
      if (frame_shows(c, *frame, a[0])) {
        c.saw_frame(frame->time);
        return do_tap_text(c, a);
      }
    }
    if (!changed) {
      return StepResult::stop("looking for the item \"" + a[0] + "\", the middle button turned no page within 5 s\n" +
                              shown(frame_text(c, *log->newest()), log->newest()->blank));
    }
  }
}

}  // namespace

std::vector<Verb> tap_verbs() {
  return {
      {"tap text", "tap text \"TEXT\"", do_tap_text},
      {"tap button", "tap button pass|middle|fail", do_tap_button},
      {"tap row", "tap row N", do_tap_row},
      {"tap item", "tap item \"TEXT\"", do_tap_item},
  };
}

}  // namespace vphone
