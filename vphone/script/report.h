// The test report of a scenario run (`vphone script --report DIR`): each
// script's steps with their verdicts and times, the screenshots it took
// and, for a failure, the last lines of the phone's log; written as a
// JUnit XML file for CI systems (DIR/junit.xml) and an HTML page for a
// person (DIR/index.html).
//
// Many runs may report into one directory at once (ctest runs every
// scenario as a process of its own): each script's record is a file of its
// own (DIR/scripts/NAME.json, its shots in DIR/shots/), and the two pages
// are made again from every record there, under a lock, after each script.
#pragma once

#include <string>
#include <vector>

namespace vphone {

struct StepRecord {
  int line = 0;
  std::string text;     // the script line
  bool ok = true;
  std::string message;  // what was expected and seen, for a failed step
  double seconds = 0;
};

struct ScriptRecord {
  std::string name;    // unique in the report: "app/root_menu", "small-screen/app/root_menu"
  std::string file;    // the script's path
  bool passed = false;
  double seconds = 0;
  std::string started;  // UTC, ISO 8601
  std::vector<StepRecord> steps;
  std::vector<std::string> shots;      // PNG files the script wrote (copied into the report)
  std::vector<std::string> log_lines;  // the end of the phone's log, for a failure
};

// Adds (or replaces) the script's record in DIR and writes DIR/junit.xml
// and DIR/index.html anew. False with a message when DIR cannot be written.
bool write_report(const std::string& dir, const ScriptRecord& record, std::string* error);

// Text made safe for HTML and XML (& < > " ' escaped; control characters
// other than TAB and newline, which XML 1.0 cannot hold, as U+FFFD).
std::string markup_escape(const std::string& text);

}  // namespace vphone
