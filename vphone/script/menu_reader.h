// The screen read as a menu, for programs that walk the phone's menus with
// the scenario verbs (the tour, the fault walk): the topmost text as the
// title and the rows under it: "- " rows, and a result list's rows
// ("TITLE:VERDICT").
#pragma once

#include <string>
#include <vector>

#include "script.h"

namespace vphone {

struct ShownMenu {
  std::string title;               // the topmost text on the screen
  std::vector<std::string> rows;   // menu rows under it, top to bottom
  std::vector<std::string> texts;  // every other text run, top to bottom
  std::string selected;            // the row drawn as the highlighted one
};

// What the booted phone's screen shows now (empty without a screen).
ShownMenu read_menu(ScriptContext& c);
// What a picture of the screen shows.
ShownMenu read_menu(const ScreenImage& image);

// TEXT as a quoted word of a script line.
std::string as_script_text(const std::string& text);

}  // namespace vphone
