// The verbs every scenario uses: the profile, the phone's files and state,
// boot and reboot, time, and the log.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <sstream>
#include <thread>

#include "log_daemon.h"
#include "property_service.h"
#include "script.h"


namespace vphone {

namespace {

// How long a waiting step goes on when the script names no SECONDS. `reboot` takes no such word,
// so this is its fixed limit.
constexpr std::chrono::milliseconds kDefaultWait{10000};
// Extra time `expect log` gives a wanted line before it reports it as missing. A line that is
// already there passes without it, and `expect no log` does not use it.
constexpr std::chrono::milliseconds kLogDeliveryGrace{1000};

// Shows a text as the script would write it, for messages.
std::string as_written(const std::string& text) {
  std::string q = "\"";
  for (char c : text) {
    switch (c) {
      case '\n': q += "\\n"; break;
      case '\t': q += "\\t"; break;
      case '"': q += "\\\""; break;
      case '\\': q += "\\\\"; break;
      // Other bytes pass unchanged, so UTF-8 text stays readable. The backslash needs its own case
      // above, or a backslash followed by n in the text would look like a newline in the message.
      default: q += c;
    }
  }
  return q + "\"";
}

// %g drops trailing zeros, so 10000 ms shows as 10 and 500 ms as 0.5.
std::string seconds_text(std::chrono::milliseconds time) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(time.count()) / 1000.0);
  return buf;
}

// A wrongly written step ends as a stop, in the `expect` verbs too. In these verbs a fail comes
// only from an `expect` step that has looked at the phone and found something else.
StepResult usage(const char* text) { return StepResult::stop(std::string("usage: ") + text); }

// Takes absolute paths without a ".." part: "/a/../b" and "/.." are refused, while "/a..b" passes.
// The size test must come before compare(), because size() - 3 wraps around on a shorter path and
// compare() throws on a start past the end.
bool valid_phone_path(const std::string& path) {
  return !path.empty() && path[0] == '/' && path.find("/../") == std::string::npos &&
         (path.size() < 3 || path.compare(path.size() - 3, 3, "/..") != 0);
}

// The phone's files are the program's: read and written through the phone
// root, never through a link it planted.
bool read_all(const PhoneRoot& root, const std::string& path, std::string* out) {
  return root.read_file(path, out, nullptr);
}

// Replaces the whole file and returns true only when every byte was written. Empty data runs no
// round of the loop and leaves an empty file. The old content is cut off at the open, so after a
// false return the file may hold only part of the data.
bool write_all(const PhoneRoot& root, const std::string& path, const std::string& data) {
  int fd = root.open_file(path, O_WRONLY | O_CREAT | O_TRUNC, 0666, nullptr);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    // write() may take fewer bytes than asked or be broken off by a signal. The loop goes on from
    // `done` in both cases; another error, or a write of nothing, ends it.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  return done == data.size();
}

std::string hex_of(const std::string& bytes) {
  std::string out;
  char buf[4];
  for (unsigned char c : bytes) {
    // Only the first byte goes without a leading space, so two bytes become "0A FF". The buffer
    // fits the longest piece exactly: a space, two digits and the closing zero.
    std::snprintf(buf, sizeof buf, out.empty() ? "%02X" : " %02X", c);
    out += buf;
  }
  return out;
}

// Reads pairs of hex digits set apart by white space: "AA 0f" gives two bytes, while "AAB" and
// "0x" are refused. Text without a pair is refused as well, so a caller may take non-empty bytes
// as the sign that a hex form was given. After a refusal `out` may still hold the pairs before the
// bad word.
bool parse_hex_bytes(const std::string& text, std::string* out) {
  std::istringstream in(text);
  std::string word;
  out->clear();
  while (in >> word) {
    // Checked before stoul, which throws on a word without digits and would take a sign, as in
    // "+5". The casts keep isxdigit within its defined range for bytes above 127.
    if (word.size() != 2 || !isxdigit(static_cast<unsigned char>(word[0])) ||
        !isxdigit(static_cast<unsigned char>(word[1]))) {
      return false;
    }
    out->push_back(static_cast<char>(std::stoul(word, nullptr, 16)));
  }
  return !out->empty();
}

// The phone, or a step failure saying why there is none.
#define NEED_PHONE(context, phone)                   \
  std::string phone_error_;                          \
  Phone* phone = (context).phone(&phone_error_);     \
  if (!phone) return StepResult::stop(phone_error_)

// Adds to NEED_PHONE the demand for at least one boot. Both declare `phone` in the caller's scope
// and may return from the caller, so they stand as a statement of their own, once in a scope, and
// not as the body of an if without braces.
#define NEED_BOOTED(context, phone)                                            \
  NEED_PHONE(context, phone);                                                  \
  if (phone->boot_count() == 0) return StepResult::stop("the phone has not booted yet (boot)")

bool line_has(const LogLine& line, const std::string& text) {
  return line.text.find(text) != std::string::npos;
}

StepResult do_profile(ScriptContext& c, const std::vector<std::string>& a) {
  if (a.size() != 1) return usage("profile NAME|PATH");
  std::string error;
  if (!c.select_profile(a[0], &error)) return StepResult::stop(error);
  return StepResult::pass();
}

StepResult do_set(ScriptContext& c, const std::vector<std::string>& a) {
  if (a.size() != 2) return usage("set KEY VALUE");
  NEED_PHONE(c, phone);
  std::string error;
  // The same check as the viewer's: an output of the phone, or a value the
  // key's type does not take, is refused with the tree's message.
  if (!phone->state().set_input(a[0], a[1], &error)) return StepResult::stop(error);
  return StepResult::pass();
}

StepResult do_setprop(ScriptContext& c, const std::vector<std::string>& a) {
  if (a.size() != 2) return usage("setprop KEY VALUE");
  // Checked before the phone is asked for, so the message can name the limit: 91 bytes go on to
  // the property service, 92 are refused here. Bytes count, not characters, and a Chinese
  // character mostly takes three in UTF-8.
  if (a[1].size() >= 92) return StepResult::stop("a property value has at most 91 bytes");
  NEED_PHONE(c, phone);
  if (!phone->properties().set(a[0], a[1])) {
    return StepResult::stop("the property service refuses " + a[0] + " = " + as_written(a[1]));
  }
  return StepResult::pass();
}

// Patches bytes into a file at an offset, as a factory tool would edit a
// record of a binary file: the file is created when missing, a gap before
// the offset is filled with zero bytes, and bytes after the patch stay.
StepResult write_hex(const PhoneRoot& root, const std::string& path, const std::string& offset_text,
                     const std::string& hex, const char* use) {
  const std::string& shown = path;
  char* end = nullptr;
  // Base 0 lets the script write 16, 0x10 or 020 for the same offset. `end` must reach the closing
  // zero, so "16k" is refused.
  unsigned long offset = std::strtoul(offset_text.c_str(), &end, 0);
  std::string bytes;
  // An offset of 1048576 is the highest one taken. The bound matters because the gap is filled in
  // memory below, and it keeps offset plus length from wrapping around.
  if (offset_text.empty() || *end != '\0' || offset > (1ul << 20) || !parse_hex_bytes(hex, &bytes)) {
    return usage(use);
  }
  std::string data;
  // A false result is no error here: a missing file leaves nothing to keep, and write_all creates
  // it.
  read_all(root, path, &data);
  // With offset 4 and two bytes, a 3-byte file grows to 6 and its byte 3 becomes zero. A 10-byte
  // file keeps its size, and bytes 6 to 9 stay as they were.
  if (data.size() < offset + bytes.size()) data.resize(offset + bytes.size(), '\0');
  data.replace(offset, bytes.size(), bytes);
  if (!write_all(root, path, data)) return StepResult::stop("cannot write " + shown);
  return StepResult::pass();
}

StepResult do_write(ScriptContext& c, const std::vector<std::string>& a) {
  const char* use = "write PATH \"TEXT\" | write PATH hex OFFSET \"AA BB ...\"";
  // The number of words picks the form, so `write /x hex` has only two and writes the text "hex"
  // to /x.
  if (a.size() != 2 && !(a.size() == 4 && a[1] == "hex")) return usage(use);
  if (!valid_phone_path(a[0])) return StepResult::stop("not a phone path: " + a[0]);
  NEED_PHONE(c, phone);
  if (a.size() == 4) return write_hex(phone->root(), a[0], a[2], a[3], use);
  if (!write_all(phone->root(), a[0], a[1])) return StepResult::stop("cannot write " + a[0]);
  return StepResult::pass();
}

StepResult do_remove(ScriptContext& c, const std::vector<std::string>& a) {
  if (a.size() != 1) return usage("remove PATH");
  if (!valid_phone_path(a[0])) return StepResult::stop("not a phone path: " + a[0]);
  NEED_PHONE(c, phone);
  // The result is not looked at, so the step also passes when nothing was there to remove.
  phone->root().remove_all(a[0], nullptr);
  return StepResult::pass();
}

// A phone file copied out to FILE (relative to the current directory), for
// a tool to look at after the script, as `shot` saves the screen.
StepResult do_copy(ScriptContext& c, const std::vector<std::string>& a) {
  if (a.size() != 2 || a[1].empty()) return usage("copy PATH FILE");
  if (!valid_phone_path(a[0])) return StepResult::stop("not a phone path: " + a[0]);
  NEED_PHONE(c, phone);
  std::string data;
  if (!read_all(phone->root(), a[0], &data)) return StepResult::stop("cannot read " + a[0]);
  // FILE is opened only once the phone file has been read, so a missing phone file leaves an older
  // FILE as it was.
  std::ofstream out(a[1], std::ios::binary | std::ios::trunc);
  out << data;
  // Pushes the buffered bytes out before the verdict. A failed open or write leaves the stream in
  // a failed state, so this one test covers those as well as the flush.
  if (!out.flush()) return StepResult::stop("cannot write " + a[1]);
  return StepResult::pass();
}

StepResult do_boot(ScriptContext& c, const std::vector<std::string>& a) {
  if (!a.empty()) return usage("boot");
  NEED_PHONE(c, phone);
  std::string error;
  if (!phone->start(&error)) return StepResult::stop("the phone did not start: " + error);
  return StepResult::pass();
}

StepResult do_reboot(ScriptContext& c, const std::vector<std::string>& a) {
  if (a.size() > 1) return usage("reboot [REASON]");
  NEED_BOOTED(c, phone);
  // Taken before restart(): after one boot it is 2. Read afterwards, the count could already
  // include the new boot, and the step would wait for a third.
  int next = phone->boot_count() + 1;
  phone->restart(a.empty() ? "" : a[0]);
  if (!phone->wait_boot_count(next, kDefaultWait)) {
    return StepResult::stop("the phone did not come up again after the reboot\n" + c.log_tail(10));
  }
  return StepResult::pass();
}

StepResult do_wait_boots(ScriptContext& c, const std::vector<std::string>& a) {
  std::chrono::milliseconds timeout = kDefaultWait;
  int count = 0;
  // atoi gives 0 for a word that is no number, and counts of 0 and below are refused. a.empty()
  // must be tested first, since a[0] is read right after it.
  if (a.empty() || a.size() > 2 || (count = std::atoi(a[0].c_str())) <= 0 ||
      (a.size() == 2 && !parse_seconds(a[1], &timeout))) {
    return usage("wait boots COUNT [SECONDS]");
  }
  NEED_PHONE(c, phone);
  if (!phone->wait_boot_count(count, timeout)) {
    return StepResult::stop("expected the program started " + a[0] + " times; saw " +
                            std::to_string(phone->boot_count()) + "\n" + c.log_tail(10));
  }
  return StepResult::pass();
}

StepResult do_sleep(ScriptContext&, const std::vector<std::string>& a) {
  std::chrono::milliseconds time;
  // `time` has no value until parse_seconds accepts the word, so sleep_for must stay behind this
  // check.
  if (a.size() != 1 || !parse_seconds(a[0], &time)) return usage("sleep SECONDS");
  std::this_thread::sleep_for(time);
  return StepResult::pass();
}

// `wait log` looks at the whole log; `wait next log` only at the lines after
// the one the previous log wait found, for a line that more than one screen
// writes (a device opened by several tests).
StepResult wait_log_line(ScriptContext& c, const std::vector<std::string>& a, bool next) {
  const char* usage_text = next ? "wait next log \"TEXT\" [SECONDS]" : "wait log \"TEXT\" [SECONDS]";
  std::chrono::milliseconds timeout = kDefaultWait;
  if (a.empty() || a.size() > 2 || (a.size() == 2 && !parse_seconds(a[1], &timeout))) {
    return usage(usage_text);
  }
  NEED_PHONE(c, phone);
  const std::string& text = a[0];
  const size_t from = next ? c.log_mark() : 0;
  const long found =
      phone->log().wait_for([&](const LogLine& l) { return line_has(l, text); }, from, timeout);
  // A negative result means the time ran out. The mark is left alone then, so it still belongs to
  // the last wait that found its line.
  if (found < 0) {
    return StepResult::stop("expected a log line with " + as_written(text) +
                            (next ? " after the line the last log wait found" : "") + " within " +
                            seconds_text(timeout) + " s; none came\n" + c.log_tail(12));
  }
  // A hit at index 7 sets the mark to 8, so a following `wait next log` cannot find the same line
  // again. A plain `wait log` sets the mark too, even back to an earlier place when its hit lies
  // there.
  c.set_log_mark(static_cast<size_t>(found) + 1);
  return StepResult::pass();
}

StepResult do_wait_log(ScriptContext& c, const std::vector<std::string>& a) {
  return wait_log_line(c, a, false);
}

StepResult do_wait_next_log(ScriptContext& c, const std::vector<std::string>& a) {
  return wait_log_line(c, a, true);
}

StepResult do_expect_log(ScriptContext& c, const std::vector<std::string>& a, bool wanted) {
  if (a.size() != 1) return usage(wanted ? "expect log \"TEXT\"" : "expect no log \"TEXT\"");
  NEED_PHONE(c, phone);
  for (const LogLine& line : phone->log().lines()) {
    if (line_has(line, a[0])) {
      if (wanted) return StepResult::pass();
      return StepResult::fail("expected no log line with " + as_written(a[0]) + "; saw " +
                              as_written(format_threadtime(line)));
    }
  }
  if (!wanted) return StepResult::pass();
  // Lines reach the log daemon as datagrams: one written just before what
  // the script waited for may still be on its way.
  if (phone->log().wait_for([&](const LogLine& l) { return line_has(l, a[0]); }, 0,
                            kLogDeliveryGrace) >= 0) {
    return StepResult::pass();
  }
  return StepResult::fail("expected a log line with " + as_written(a[0]) + "; there is none\n" +
                          c.log_tail(12));
}

// wait file PATH [SECONDS]                       the file appears
// wait file PATH contains "TEXT" [SECONDS]       ... holding TEXT (a log
//                                                that a tool writes as it goes)
// wait file PATH hex OFFSET "AA BB" [SECONDS]    ... with these bytes at OFFSET
//                                                (a result file the program
//                                                writes after a test)
StepResult do_wait_file(ScriptContext& c, const std::vector<std::string>& a) {
  const char* use = "wait file PATH [contains \"TEXT\" | hex OFFSET \"AA BB ...\"] [SECONDS]";
  std::chrono::milliseconds timeout = kDefaultWait;
  if (a.empty() || a.size() > 5) return usage(use);
  // The index where SECONDS may stand: 1 in the bare form, 3 after `contains`, 4 after `hex`. In
  // `wait file /x hex 0 "AA" 5` there are five words, and a[4] is the time.
  size_t next = 1;
  // Null means that the file only has to appear. Otherwise it points into `a` or at `bytes`, which
  // both outlast the loop. `bytes` stays empty except in the hex form, and the code below tells
  // the two forms apart by that.
  const std::string* wanted = nullptr;
  std::string bytes;
  unsigned long offset = 0;
  if (a.size() >= 3 && a[1] == "contains") {
    wanted = &a[2];
    next = 3;
  } else if (a.size() >= 4 && a[1] == "hex") {
    char* end = nullptr;
    offset = std::strtoul(a[2].c_str(), &end, 0);
    if (*end != '\0' || !parse_hex_bytes(a[3], &bytes)) return usage(use);
    wanted = &bytes;
    next = 4;
  }
  // What is left over must be one time. `wait file /x contains` also ends here: with no text after
  // it, "contains" is tried as seconds and refused.
  if (a.size() > next + 1 || (a.size() == next + 1 && !parse_seconds(a[next], &timeout))) {
    return usage(use);
  }
  if (!valid_phone_path(a[0])) return StepResult::stop("not a phone path: " + a[0]);
  NEED_PHONE(c, phone);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  const std::string& path = a[0];
  for (;;) {
    std::string data;
    // A file that is missing, unreadable or too short only means another round. The offset is
    // tested before compare(), which throws on a start past the end. With two bytes wanted at
    // offset 4 and a file of 5, compare() sees one byte, finds it unequal, and the wait goes on.
    if (phone->root().stat(path) &&
        (!wanted || (read_all(phone->root(), path, &data) &&
                     (bytes.empty() ? data.find(*wanted) != std::string::npos
                                    : offset < data.size() &&
                                          data.compare(offset, bytes.size(), bytes) == 0)))) {
      return StepResult::pass();
    }
    // The clock is read after the look at the file, so even a limit of 0 seconds gives the file
    // one look.
    if (std::chrono::steady_clock::now() >= deadline) {
      if (!wanted) {
        return StepResult::stop("expected the file " + a[0] + " to appear; it did not\n" +
                                c.log_tail(10));
      }
      if (!bytes.empty()) {
        // `data` still holds what the last round read. The offset is tested again because
        // substr(), too, throws on a start past the end.
        std::string seen = offset < data.size() ? data.substr(offset, bytes.size()) : "";
        return StepResult::stop("expected " + a[0] + " at " + a[2] + " to come to hold " +
                                hex_of(bytes) + " within " + seconds_text(timeout) + " s; it holds " +
                                (seen.empty() ? "nothing there" : hex_of(seen)) + "\n" +
                                c.log_tail(10));
      }
      return StepResult::stop("expected " + a[0] + " to come to contain " + as_written(*wanted) +
                              " within " + seconds_text(timeout) + " s; it holds " +
                              as_written(data.substr(0, 400)) + "\n" + c.log_tail(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

StepResult do_expect_file(ScriptContext& c, const std::vector<std::string>& a) {
  const char* use =
      "expect file PATH hex OFFSET \"AA BB ...\" | text \"TEXT\" | contains \"TEXT\" | size N";
  if (a.size() < 3 || !valid_phone_path(a[0])) return usage(use);
  NEED_PHONE(c, phone);
  std::string data;
  // The file is read before the form is chosen, so a missing file gives the same message for each
  // of them.
  if (!read_all(phone->root(), a[0], &data)) {
    return StepResult::fail("expected the file " + a[0] + "; it is missing");
  }
  const std::string& how = a[1];
  if (how == "hex" && a.size() == 4) {
    char* end = nullptr;
    unsigned long offset = std::strtoul(a[2].c_str(), &end, 0);
    std::string bytes;
    if (*end != '\0' || !parse_hex_bytes(a[3], &bytes)) return usage(use);
    // May be shorter than asked: two bytes wanted at offset 4 of a 5-byte file give one. The
    // comparison of whole strings then fails, as it does for an offset past the end, where `seen`
    // is empty.
    std::string seen = offset < data.size() ? data.substr(offset, bytes.size()) : "";
    if (seen != bytes) {
      return StepResult::fail("expected " + a[0] + " at " + a[2] + " to hold " + hex_of(bytes) +
                              "; saw " + (seen.empty() ? "nothing (the file has " +
                                                             std::to_string(data.size()) +
                                                             " bytes)"
                                                       : hex_of(seen)));
    }
    return StepResult::pass();
  }
  if (how == "text" && a.size() == 3) {
    if (data != a[2]) {
      return StepResult::fail("expected " + a[0] + " to hold " + as_written(a[2]) + "; saw " +
                              as_written(data.substr(0, 400)));
    }
    return StepResult::pass();
  }
  if (how == "contains" && a.size() == 3) {
    if (data.find(a[2]) == std::string::npos) {
      return StepResult::fail("expected " + a[0] + " to contain " + as_written(a[2]) + "; saw " +
                              as_written(data.substr(0, 400)));
    }
    return StepResult::pass();
  }
  if (how == "size" && a.size() == 3) {
    // Compared as text, so "12" matches a file of 12 bytes and "012" does not.
    if (std::to_string(data.size()) != a[2]) {
      return StepResult::fail("expected " + a[0] + " to have " + a[2] + " bytes; it has " +
                              std::to_string(data.size()));
    }
    return StepResult::pass();
  }
  return usage(use);
}

StepResult do_expect_exists(ScriptContext& c, const std::vector<std::string>& a, bool wanted) {
  if (a.size() != 1 || !valid_phone_path(a[0])) {
    return usage(wanted ? "expect exists PATH" : "expect missing PATH");
  }
  NEED_PHONE(c, phone);
  bool there = phone->root().stat(a[0]);
  if (there == wanted) return StepResult::pass();
  return StepResult::fail(std::string("expected ") + a[0] + (wanted ? " to exist; it is missing"
                                                                     : " to be missing; it exists"));
}

// `expect mode PATH 0666`: the permission bits of a file of the phone.
StepResult do_expect_mode(ScriptContext& c, const std::vector<std::string>& a) {
  const char* use = "expect mode PATH OCTAL";
  // One to four octal digits and nothing else, so the stoul below can neither throw nor overflow.
  if (a.size() != 2 || !valid_phone_path(a[0]) || a[1].empty() ||
      a[1].find_first_not_of("01234567") != std::string::npos || a[1].size() > 4) {
    return usage(use);
  }
  NEED_PHONE(c, phone);
  struct stat st;
  if (!phone->root().stat(a[0], &st)) {
    return StepResult::fail("expected " + a[0] + " to have mode " + a[1] + "; it is missing");
  }
  const unsigned wanted = static_cast<unsigned>(std::stoul(a[1], nullptr, 8));
  // Drops the file type and keeps the permission bits with setuid, setgid and sticky: 0100644
  // becomes 0644. Numbers are compared, so the script may write 644 or 0644.
  const unsigned mode = st.st_mode & 07777;
  if (mode == wanted) return StepResult::pass();
  char seen[8];
  std::snprintf(seen, sizeof seen, "%04o", mode);
  return StepResult::fail("expected " + a[0] + " to have mode " + a[1] + "; it has " + seen);
}

StepResult do_expect_state(ScriptContext& c, const std::vector<std::string>& a) {
  if (a.size() != 2) return usage("expect state KEY \"VALUE\"");
  NEED_PHONE(c, phone);
  // Asked first, so that a misspelt key is reported as unknown and not as a key with a wrong
  // value.
  if (!phone->state().has(a[0])) return StepResult::fail("unknown state key " + a[0]);
  std::string seen = phone->state().get(a[0]);
  if (seen != a[1]) {
    return StepResult::fail("expected " + a[0] + " = " + as_written(a[1]) + "; saw " + as_written(seen));
  }
  return StepResult::pass();
}

// Waits for a state-tree key to take a value (a model that answers on a
// thread of its own: the audio service, a timer).
StepResult do_wait_state(ScriptContext& c, const std::vector<std::string>& a) {
  std::chrono::milliseconds timeout = kDefaultWait;
  if (a.size() < 2 || a.size() > 3 || (a.size() == 3 && !parse_seconds(a[2], &timeout))) {
    return usage("wait state KEY \"VALUE\" [SECONDS]");
  }
  NEED_PHONE(c, phone);
  // An unknown key ends the step at once; without this check the loop could run out its whole time
  // on a misspelt name.
  if (!phone->state().has(a[0])) return StepResult::stop("unknown state key " + a[0]);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The value is compared before the clock is read, so a key that already has it passes at once. A
  // value that comes and goes between two looks, 20 ms apart, can be missed; `expect history` is
  // the verb for those.
  while (phone->state().get(a[0]) != a[1]) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return StepResult::stop("expected " + a[0] + " = " + as_written(a[1]) + "; it stayed " +
                              as_written(phone->state().get(a[0])) + "\n" + c.log_tail(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return StepResult::pass();
}

StepResult do_expect_history(ScriptContext& c, const std::vector<std::string>& a) {
  if (a.size() != 2) return usage("expect history KEY \"V1 V2 ...\"");
  NEED_PHONE(c, phone);
  if (!phone->state().has(a[0])) return StepResult::fail("unknown state key " + a[0]);
  std::string seen;
  // The values are joined with single spaces and compared whole and in order, so a history of 1,
  // 0, 1 matches only "1 0 1", not its last part.
  for (const std::string& v : phone->state().history(a[0])) seen += (seen.empty() ? "" : " ") + v;
  if (seen != a[1]) {
    return StepResult::fail("expected " + a[0] + " to have been " + as_written(a[1]) + "; saw " +
                            as_written(seen));
  }
  return StepResult::pass();
}

}  // namespace

// The table that ties each verb's name to its usage text and its function. The functions count
// their arguments from the first word after the name: `wait log "x" 5` reaches do_wait_log as two
// words, x and 5. The usage text is written here and again inside the functions, so a change to a
// verb's form has to be made in both places. The small lambdas fix the `wanted` flag where one
// function serves a verb and its opposite.
std::vector<Verb> core_verbs() {
  using A = const std::vector<std::string>&;
  return {
      {"profile", "profile NAME|PATH", do_profile},
      {"set", "set KEY VALUE", do_set},
      {"setprop", "setprop KEY VALUE", do_setprop},
      {"write", "write PATH \"TEXT\" | hex OFFSET \"AA BB ...\"", do_write},
      {"remove", "remove PATH", do_remove},
      {"copy", "copy PATH FILE", do_copy},
      {"boot", "boot", do_boot},
      {"reboot", "reboot [REASON]", do_reboot},
      {"wait boots", "wait boots COUNT [SECONDS]", do_wait_boots},
      {"sleep", "sleep SECONDS", do_sleep},
      {"wait log", "wait log \"TEXT\" [SECONDS]", do_wait_log},
      {"wait next log", "wait next log \"TEXT\" [SECONDS]", do_wait_next_log},
      {"expect log", "expect log \"TEXT\"",
       [](ScriptContext& c, A a) { return do_expect_log(c, a, true); }},
      {"expect no log", "expect no log \"TEXT\"",
       [](ScriptContext& c, A a) { return do_expect_log(c, a, false); }},
      {"wait file", "wait file PATH [contains \"TEXT\" | hex OFFSET \"AA ..\"] [SECONDS]",
       do_wait_file},
      {"expect file", "expect file PATH hex|text|contains|size ...", do_expect_file},
      {"expect exists", "expect exists PATH",
       [](ScriptContext& c, A a) { return do_expect_exists(c, a, true); }},
      {"expect missing", "expect missing PATH",
       [](ScriptContext& c, A a) { return do_expect_exists(c, a, false); }},
      {"expect mode", "expect mode PATH OCTAL", do_expect_mode},
      {"expect state", "expect state KEY \"VALUE\"", do_expect_state},
      {"wait state", "wait state KEY \"VALUE\" [SECONDS]", do_wait_state},
      {"expect history", "expect history KEY \"V1 V2 ...\"", do_expect_history},
  };
}

}  // namespace vphone
