// The fault walk (`vphone walk`): a fresh phone of one profile is driven
// through every screen an operator can reach (every row of the single-test
// list, the suggested list, the information list, both result lists, and
// the automatic run), each left with its leave key, and judged: the program
// is still running and was never restarted, every screen gave the menu back
// within its limit, and both result files are 256 bytes of sound records
// afterwards (`ftresult show`). The fault profiles are walked this way, one
// ctest each (label fault-matrix).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "script.h"

namespace vphone {

struct WalkOptions {
  ScriptOptions script;      // bin_dir and state_root, as for scripts
  std::string profile = "default";
  std::string ftresult;      // the result-file decoder ("" : bin_dir/ftresult)
  std::vector<std::string> roots;  // the root rows to walk, in order ("" : all)
};

// Walks the phone; prints one line per screen (what it showed, how it was
// left, the verdict the runner logged) and one "finding:" line per fault.
// Returns 0 when there was none, 1 otherwise.
int run_walk(const WalkOptions& options, std::ostream& out);

// How a screen is left and how long it may take, by its row title without
// the leading "- " (a result list's row without its ":" and verdict).
struct LeaveRule {
  const char* title;
  const char* keys;  // the keys pressed, blank-separated, again every few seconds
  int limit_s;       // from the first key to the menu
};
const LeaveRule& leave_rule(const std::string& title);

}  // namespace vphone
