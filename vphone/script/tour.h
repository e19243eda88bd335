// The screen gallery (`vphone tour`): a fresh phone is walked through every
// menu of the program and every screen its rows open, and each is saved as
// a PNG; DIR/index.html shows them with each screen's title and the menu
// path that leads there, for the operators' training material.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "script.h"

namespace vphone {

struct TourOptions {
  ScriptOptions script;       // bin_dir and state_root, as for scripts
  std::string profile = "default";
  std::string out_dir;        // where index.html and the PNGs go
  // Rows to walk only, one per level: a root menu row, then a row of the
  // menu it opens (none: every row).
  std::vector<std::string> only;
};

// Walks the phone and writes the gallery; prints one line per screen.
// Returns 0 when every screen was reached and saved, 1 otherwise.
int run_tour(const TourOptions& options, std::ostream& out);

}  // namespace vphone
