// What several verb files share: the booted phone's screen read as text,
// and a tap.
#pragma once

#include <string>
#include <vector>

#include "screen.h"
#include "screen_text.h"
#include "script.h"

namespace vphone {

// The booted phone's screen, or null with `error` saying why there is none.
Screen* find_screen(ScriptContext& c, std::string* error);
// The text runs the screen shows now; none while it is blanked (`blank`).
std::vector<TextRun> read_screen(const Screen& screen, bool* blank);
// The text runs of a picture of the screen (none when it is blanked).
std::vector<TextRun> read_image(const ScreenImage& image);
// "TEXT" at X,Y in COLOUR.
std::string describe(const TextRun& run);
// Every run on the screen, one per indented line, for failure messages.
std::string shown(const std::vector<TextRun>& runs, bool blank);

// The frames the booted phone's screen presented, the one shown when this
// step started first: a screen wait judges each in turn. Right after
// another screen step they start at the frame that step stopped on, so
// consecutive waits miss no frame between them; after any other step
// (an action, a log wait, ...) at the screen as it was when that step
// ended. Recording starts at the first use; null with `error` when the
// phone has no screen.
FrameLog* screen_frames(ScriptContext& c, std::string* error);
// The text runs of a frame, read once per frame.
const std::vector<TextRun>& frame_text(ScriptContext& c, const PresentedFrame& frame);

// Touches and lifts (50 ms) at screen pixel x,y in slot 0.
StepResult tap_at(ScriptContext& c, int x, int y);

}  // namespace vphone
