// A liblog for unit tests: every line the code under test logs is kept in
// memory, with its priority and tag, for the test to check.
#pragma once

#include <string>
#include <vector>

namespace log_capture {

struct Line {
  int priority;
  std::string tag;
  std::string text;  // as formatted, trailing newline included
};

// Every line logged since the last clear(), oldest first.
std::vector<Line> lines();
void clear();
// True when some line's text contains `needle`.
bool contains(const std::string& needle);
// The number of lines whose text contains `needle`.
int count(const std::string& needle);
// All lines' texts joined, for failure messages.
std::string dump();

}  // namespace log_capture
