/*
 * Defines liblog's print call itself, so that lines logged through it land in one vector that the
 * query functions search. One mutex guards the vector, which lets code under test log from several
 * threads. lines() returns a copy, which later logging does not change.
 */
#include "platform/testing/test_log.h"

#include <android/log.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace log_capture {
namespace {
std::mutex g_mutex;
std::vector<Line> g_lines;
}  // namespace

std::vector<Line> lines() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_lines;
}

void clear() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_lines.clear();
}

// Takes no lock here because count() does, and one thread must not lock a std::mutex twice.
bool contains(const std::string& needle) { return count(needle) > 0; }

int count(const std::string& needle) {
  std::lock_guard<std::mutex> lock(g_mutex);
  int n = 0;
  for (const Line& line : g_lines) {
    if (line.text.find(needle) != std::string::npos) ++n;
  }
  return n;
}

std::string dump() {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::string all;
  for (const Line& line : g_lines) {
    all += line.tag + " " + std::to_string(line.priority) + " " + line.text;
    if (all.empty() || all.back() != '\n') all += '\n';
  }
  return all;
}

}  // namespace log_capture

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
  char buffer[4096];
  va_list ap;
  va_start(ap, fmt);
  // A message over 4095 bytes is stored cut short, yet n is its full length.
  int n = std::vsnprintf(buffer, sizeof buffer, fmt, ap);
  va_end(ap);
  std::lock_guard<std::mutex> lock(log_capture::g_mutex);
  log_capture::g_lines.push_back({prio, tag ? tag : "", buffer});
  return n;
}
