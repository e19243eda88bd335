// How a log line looks on the wire (wire.h) and on logcat's output. Kept
// apart from the daemon so that logcat links only this.
#include <time.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "log_daemon.h"
#include "wire.h"

namespace vphone {

namespace {

// Converts a LogLine to and from a binary record, renders it as text, and decides by tag and
// priority whether it is shown. decode_log_record undoes encode_log_record: header, tag, NUL,
// text. Every text format builds one prefix from the line's fields and repeats it before each line
// of the text. LogFilter collects rules through add and applies them in shows.
char priority_letter(int priority) {
  // android_LogPriority: 2 verbose .. 8 silent; 0 and 1 have no letter.
  static constexpr char kLetters[] = "??VDIWEFS";
  return (priority >= 0 && priority <= 8) ? kLetters[priority] : '?';
}

}  // namespace

namespace {

std::string time_stamp(const LogLine& line) {
  time_t when = static_cast<time_t>(line.sec);
  struct tm tm_when {};
  if (localtime_r(&when, &tm_when) == nullptr) tm_when = {};
  char stamp[32];
  if (strftime(stamp, sizeof stamp, "%m-%d %H:%M:%S", &tm_when) == 0) stamp[0] = '\0';
  // Out-of-range nanoseconds count as 0, which keeps the fraction at three digits: 12345678
  // becomes 12 and prints as .012.
  int msec = (line.nsec >= 0 && line.nsec < 1000000000) ? line.nsec / 1000000 : 0;
  char out[48];
  std::snprintf(out, sizeof out, "%s.%03d", stamp, msec);
  return out;
}

// One output line per line of the text, each after `prefix`.
std::string with_prefix(const std::string& prefix, std::string_view text) {
  // Just one final newline is dropped: "a\n" gives one output line, "a\n\n" gives two, and empty
  // text still gives one line holding the prefix alone.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    out += prefix;
    out += text.substr(start, end == std::string_view::npos ? end : end - start);
    out += '\n';
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

int priority_of(char letter) {
  static constexpr char kLetters[] = "VDIWEFS";
  const char* at = std::strchr(kLetters, letter);
  // strchr also matches the terminating NUL, so '\0' is ruled out separately. 'W' is at index 3
  // and gives 5; lower case is not found.
  return (letter != '\0' && at != nullptr) ? static_cast<int>(at - kLetters) + 2 : -1;
}

}  // namespace

std::string format_log_line(const LogLine& line, LogFormat format) {
  if (format == LogFormat::kThreadtime) return format_threadtime(line);
  std::string prefix(1, priority_letter(line.priority));
  prefix += '/';
  prefix += line.tag;
  // A tag longer than eight characters is kept whole. Priority 4, tag "ab" and pid 42 give "I/ab
  // (   42): ".
  if (line.tag.size() < 8) prefix.append(8 - line.tag.size(), ' ');
  char pid[24];
  std::snprintf(pid, sizeof pid, "(%5d): ", line.pid);
  prefix += pid;
  if (format == LogFormat::kTime) prefix = time_stamp(line) + " " + prefix;
  return with_prefix(prefix, line.text);
}

bool LogFilter::add(const std::string& rule, std::string* error) {
  // Splitting at the last colon lets a tag hold colons itself: "a:b:W" is tag "a:b" at priority 5.
  size_t colon = rule.rfind(':');
  std::string tag = colon == std::string::npos ? rule : rule.substr(0, colon);
  int priority = 2;
  if (colon != std::string::npos) {
    std::string level = rule.substr(colon + 1);
    priority = level.size() == 1 ? priority_of(static_cast<char>(std::toupper(static_cast<unsigned char>(level[0]))))
               : level == "*" ? 2
                              : -1;
    // A lone '*' has size 1, so priority_of has turned it into -1; it must become 2 before the
    // check below refuses negatives.
    if (level == "*") priority = 2;
  }
  if (tag.empty() || priority < 0) {
    *error = "invalid filter expression '" + rule + "'";
    return false;
  }
  if (tag == "*") {
    default_priority_ = priority;
  } else {
    tags_.emplace_back(tag, priority);
  }
  return true;
}

// A rule for the line's tag beats the default whatever order they were added in, and the last rule
// for a tag wins. With "*:S" and "radio:I", only radio lines of priority 4 and up are shown.
bool LogFilter::shows(const LogLine& line) const {
  int least = default_priority_;
  for (const auto& [tag, priority] : tags_) {
    if (tag == line.tag) least = priority;
  }
  // S (8) is silent: nothing is at or above it.
  return least < 8 && line.priority >= least;
}

std::string format_threadtime(const LogLine& line) {
  time_t when = static_cast<time_t>(line.sec);
  struct tm tm_when {};
  if (localtime_r(&when, &tm_when) == nullptr) tm_when = {};
  char stamp[32];
  if (strftime(stamp, sizeof stamp, "%m-%d %H:%M:%S", &tm_when) == 0) stamp[0] = '\0';
  int msec = (line.nsec >= 0 && line.nsec < 1000000000) ? line.nsec / 1000000 : 0;

  // Measuring first makes room for a tag of any length; the extra byte holds snprintf's NUL, which
  // resize then drops.
  int prefix_len = std::snprintf(nullptr, 0, "%s.%03d %5d %5d %c %-8s: ", stamp, msec, line.pid,
                                 line.tid, priority_letter(line.priority), line.tag.c_str());
  if (prefix_len < 0) return {};
  std::string prefix(static_cast<size_t>(prefix_len) + 1, '\0');
  std::snprintf(prefix.data(), prefix.size(), "%s.%03d %5d %5d %c %-8s: ", stamp, msec, line.pid,
                line.tid, priority_letter(line.priority), line.tag.c_str());
  prefix.resize(static_cast<size_t>(prefix_len));

  std::string_view text = line.text;
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    std::string_view part = text.substr(start, end == std::string_view::npos ? end : end - start);
    out += prefix;
    out += part;
    out += '\n';
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// The header is copied as raw struct bytes, so both ends need the same layout and byte order. The
// tag must hold no NUL, as decoding ends it there.
std::string encode_log_record(const LogLine& line) {
  vphone_wire::LogHeader header{vphone_wire::kLogMagic,
                                line.pid,
                                line.tid,
                                line.priority,
                                line.sec,
                                line.nsec,
                                0};
  std::string out(reinterpret_cast<const char*>(&header), sizeof header);
  out += line.tag;
  out += '\0';
  out += line.text;
  return out;
}

bool decode_log_record(const char* data, size_t size, LogLine* out) {
  constexpr size_t kHeader = sizeof(vphone_wire::LogHeader);
  // The smallest record is a header plus the NUL of an empty tag.
  if (size < kHeader + 1 || size > kHeader + vphone_wire::kLogMaxPayload) return false;
  vphone_wire::LogHeader header;
  std::memcpy(&header, data, kHeader);
  if (header.magic != vphone_wire::kLogMagic) return false;
  if (header.nsec < 0 || header.nsec >= 1000000000) return false;
  const char* payload = data + kHeader;
  size_t payload_size = size - kHeader;
  const char* tag_end = static_cast<const char*>(std::memchr(payload, '\0', payload_size));
  if (tag_end == nullptr) return false;
  const char* text = tag_end + 1;
  size_t text_size = payload_size - static_cast<size_t>(text - payload);
  // Text ends at its first NUL, if any. In the 6-byte payload "ab\0hi\0" the text starts at 3,
  // leaving 3 bytes, cut here to 2.
  text_size = strnlen(text, text_size);

  // out is written only after every check has passed, so a refused record leaves it unchanged.
  out->sec = header.sec;
  out->nsec = header.nsec;
  out->pid = header.pid;
  out->tid = header.tid;
  out->priority = header.priority;
  out->tag.assign(payload, static_cast<size_t>(tag_end - payload));
  out->text.assign(text, text_size);
  return true;
}

}  // namespace vphone
