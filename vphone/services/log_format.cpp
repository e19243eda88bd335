// How a log line looks on the wire (wire.h) and on logcat's output. Kept
// apart from the daemon so that logcat links only this.
#include <time.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "log_daemon.h"
#include "wire.h"

namespace vphone {

namespace {

char priority_letter(int priority) {
  // android_LogPriority: 2 verbose .. 8 silent; 0 and 1 have no letter.
  static constexpr char kLetters[] = "??VDIWEFS";
  return (priority >= 0 && priority <= 8) ? kLetters[priority] : '?';
}

}  // namespace

std::string format_threadtime(const LogLine& line) {
  time_t when = static_cast<time_t>(line.sec);
  struct tm tm_when {};
  if (localtime_r(&when, &tm_when) == nullptr) tm_when = {};
  char stamp[32];
  if (strftime(stamp, sizeof stamp, "%m-%d %H:%M:%S", &tm_when) == 0) stamp[0] = '\0';
  int msec = (line.nsec >= 0 && line.nsec < 1000000000) ? line.nsec / 1000000 : 0;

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
  text_size = strnlen(text, text_size);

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
