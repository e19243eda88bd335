// The test report: per-script records in JSON, the JUnit XML file and the
// HTML page made from all of them.
#include "report.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace vphone {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// A file name for a record: the name with '/' as '~' (names never hold '~').
std::string file_name_of(const std::string& name) {
  // This keeps the records in one flat directory: "app/root_menu" becomes "app~root_menu", with no
  // subdirectory to create.
  std::string out = name;
  for (char& c : out) {
    if (c == '/') c = '~';
  }
  return out;
}

// Logs and messages can hold bytes that are not valid UTF-8. The replace handler writes U+FFFD for
// them, where the default one would throw and lose the record.
std::string dump(const Json& j) { return j.dump(1, ' ', false, Json::error_handler_t::replace); }

// The keys must stay the same as those from_json looks up, since the pages are made from the
// records read back.
Json to_json(const ScriptRecord& r) {
  Json steps = Json::array();
  for (const StepRecord& s : r.steps) {
    steps.push_back({{"line", s.line}, {"text", s.text}, {"ok", s.ok}, {"message", s.message}, {"seconds", s.seconds}});
  }
  return {{"name", r.name},   {"file", r.file},   {"passed", r.passed},  {"seconds", r.seconds},
          {"started", r.started}, {"steps", steps}, {"shots", r.shots}, {"log", r.log_lines}};
}

// A record read back; false for a file that is not one (a half-written
// file of a run that was killed).
bool from_json(const Json& j, ScriptRecord* r) {
  // A missing field or one of the wrong type keeps its default and the rest is still read; a
  // record without a name is refused, as the pages identify a script by it.
  if (!j.is_object()) return false;
  auto text = [&](const char* key, std::string* out) {
    auto it = j.find(key);
    if (it != j.end() && it->is_string()) *out = it->get<std::string>();
  };
  text("name", &r->name);
  text("file", &r->file);
  text("started", &r->started);
  if (r->name.empty()) return false;
  auto passed = j.find("passed");
  // Without a proper boolean the script counts as failed, so a damaged record cannot pass.
  r->passed = passed != j.end() && passed->is_boolean() && passed->get<bool>();
  auto seconds = j.find("seconds");
  if (seconds != j.end() && seconds->is_number()) r->seconds = seconds->get<double>();
  auto strings = [&](const char* key, std::vector<std::string>* out) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_array()) return;
    for (const Json& v : *it) {
      if (v.is_string()) out->push_back(v.get<std::string>());
    }
  };
  strings("shots", &r->shots);
  strings("log", &r->log_lines);
  auto steps = j.find("steps");
  if (steps != j.end() && steps->is_array()) {
    for (const Json& s : *steps) {
      if (!s.is_object()) continue;
      StepRecord step;
      if (s.contains("line") && s["line"].is_number_integer()) step.line = s["line"].get<int>();
      if (s.contains("text") && s["text"].is_string()) step.text = s["text"].get<std::string>();
      if (s.contains("ok") && s["ok"].is_boolean()) step.ok = s["ok"].get<bool>();
      if (s.contains("message") && s["message"].is_string()) step.message = s["message"].get<std::string>();
      if (s.contains("seconds") && s["seconds"].is_number()) step.seconds = s["seconds"].get<double>();
      r->steps.push_back(std::move(step));
    }
  }
  return true;
}

// The text goes to a temporary file beside the target, which rename then replaces in one step, so
// a reader sees the old file or the new one, not a half-written one. The process id in the name
// keeps processes that report at the same time out of each other's temporary files.
bool write_file(const fs::path& path, const std::string& text, std::string* error) {
  fs::path tmp = path;
  tmp += ".tmp" + std::to_string(getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    // The stream buffers, so a full disk may show up no earlier than here; returning now leaves
    // the existing target as it was.
    if (!out.flush()) {
      *error = tmp.string() + ": cannot write";
      return false;
    }
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) *error = path.string() + ": " + ec.message();
  return !ec;
}

std::string seconds_text(double s) {
  char b[32];
  std::snprintf(b, sizeof b, "%.3f", s);
  return b;
}

// The totals stand in the opening tags, so they are summed before the test cases are written. Both
// levels carry the same counts, because there is a single suite.
std::string junit(const std::vector<ScriptRecord>& records) {
  int failures = 0;
  double total = 0;
  for (const ScriptRecord& r : records) {
    failures += r.passed ? 0 : 1;
    total += r.seconds;
  }
  std::ostringstream x;
  x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    << "<testsuites tests=\"" << records.size() << "\" failures=\"" << failures << "\" time=\""
    << seconds_text(total) << "\">\n"
    << "<testsuite name=\"scenarios\" tests=\"" << records.size() << "\" failures=\"" << failures
    << "\" errors=\"0\" time=\"" << seconds_text(total) << "\">\n";
  for (const ScriptRecord& r : records) {
    // The last slash divides the name: "small-screen/app/root_menu" gives the class
    // "small-screen/app" and the test "root_menu". A name without a slash goes into the group
    // "scenarios".
    size_t slash = r.name.rfind('/');
    std::string group = slash == std::string::npos ? "scenarios" : r.name.substr(0, slash);
    std::string leaf = slash == std::string::npos ? r.name : r.name.substr(slash + 1);
    x << "  <testcase classname=\"" << markup_escape(group) << "\" name=\"" << markup_escape(leaf)
      << "\" file=\"" << markup_escape(r.file) << "\" time=\"" << seconds_text(r.seconds) << "\"";
    if (r.passed) {
      x << "/>\n";
      continue;
    }
    x << ">\n";
    // The first failed step becomes the short message attribute, and the element's body lists them
    // all. Both stay empty for a script that failed without a failed step, such as one interrupted
    // between two lines.
    std::string first, all;
    for (const StepRecord& s : r.steps) {
      if (s.ok) continue;
      std::string one = "line " + std::to_string(s.line) + ": " + s.message;
      if (first.empty()) first = one;
      all += one + "\n";
    }
    x << "    <failure message=\"" << markup_escape(first) << "\">" << markup_escape(all) << "</failure>\n";
    if (!r.log_lines.empty()) {
      std::string log;
      for (const std::string& l : r.log_lines) log += l + "\n";
      x << "    <system-out>" << markup_escape(log) << "</system-out>\n";
    }
    x << "  </testcase>\n";
  }
  x << "</testsuite>\n</testsuites>\n";
  return x.str();
}

std::string html(const std::vector<ScriptRecord>& records) {
  int failures = 0;
  for (const ScriptRecord& r : records) failures += r.passed ? 0 : 1;
  std::ostringstream h;
  h << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
    << "<title>Scenario report</title>\n<style>\n"
    << "body{font:14px sans-serif;margin:1em 2em;color:#222}\n"
    << ".pass{color:#070}.fail{color:#b00}\n"
    << "details{border:1px solid #ccc;border-radius:4px;margin:.4em 0;padding:.2em .6em}\n"
    << "summary{cursor:pointer}table{border-collapse:collapse;margin:.4em 0}\n"
    << "td,th{padding:1px 8px;text-align:left;vertical-align:top}tr.fail td{background:#fee}\n"
    << "code,pre{font:12px monospace}pre{background:#f6f6f6;padding:.4em;overflow-x:auto}\n"
    << "img{max-width:240px;border:1px solid #999;margin:4px}\n</style></head><body>\n"
    << "<h1>Scenario report</h1>\n<p>" << records.size() << " scenarios, <span class=\"pass\">"
    << records.size() - failures << " passed</span>, <span class=\"fail\">" << failures
    << " failed</span></p>\n";
  for (const ScriptRecord& r : records) {
    const char* verdict = r.passed ? "pass" : "fail";
    // A failed script's section starts open and a passed one starts folded, so the failures can be
    // read without a click.
    h << "<details id=\"" << markup_escape(r.name) << "\"" << (r.passed ? "" : " open") << ">\n<summary><span class=\""
      << verdict << "\">" << (r.passed ? "passed" : "FAILED") << "</span> <b>" << markup_escape(r.name)
      << "</b> " << seconds_text(r.seconds) << " s <small>" << markup_escape(r.started) << "</small></summary>\n"
      << "<p><code>" << markup_escape(r.file) << "</code></p>\n<table>\n"
      << "<tr><th>line</th><th>step</th><th>verdict</th><th>time</th></tr>\n";
    for (const StepRecord& s : r.steps) {
      h << "<tr class=\"" << (s.ok ? "pass" : "fail") << "\"><td>" << s.line << "</td><td><code>"
        << markup_escape(s.text) << "</code>";
      if (!s.ok) h << "<br>" << markup_escape(s.message);
      h << "</td><td>" << (s.ok ? "ok" : "failed") << "</td><td>" << seconds_text(s.seconds) << " s</td></tr>\n";
    }
    h << "</table>\n";
    for (const std::string& shot : r.shots) {
      // The paths are relative to the page, since write_report has replaced the original ones with
      // "shots/..." under the same directory; the report can thus be moved as a whole.
      h << "<a href=\"" << markup_escape(shot) << "\"><img src=\"" << markup_escape(shot) << "\" alt=\""
        << markup_escape(shot) << "\"></a>\n";
    }
    if (!r.log_lines.empty()) {
      h << "<p>The end of the phone's log:</p>\n<pre>";
      for (const std::string& l : r.log_lines) h << markup_escape(l) << "\n";
      h << "</pre>\n";
    }
    h << "</details>\n";
  }
  h << "</body></html>\n";
  return h.str();
}

}  // namespace

std::string markup_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Where char is signed, the bytes of a UTF-8 sequence are negative and would pass for control
    // characters below 0x20. As unsigned values they are 0x80 or more and are copied unchanged.
    unsigned char u = static_cast<unsigned char>(c);
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        // A carriage return is replaced here as well; the three bytes are U+FFFD in UTF-8.
        if ((u < 0x20 && c != '\t' && c != '\n') || u == 0x7f) {
          out += "\xEF\xBF\xBD";
        } else {
          out += c;
        }
    }
  }
  return out;
}

// The script's own record is written first and the lock is taken after it. Whichever process gets
// the lock last therefore finds the records of those before it, and its pages are complete. Taking
// the directory listing before the lock could let an older set overwrite a newer one.
bool write_report(const std::string& dir, const ScriptRecord& given, std::string* error) {
  std::error_code ec;
  fs::path root(dir);
  fs::create_directories(root / "scripts", ec);
  fs::create_directories(root / "shots", ec);
  if (ec) {
    *error = dir + ": " + ec.message();
    return false;
  }
  // A copy, because the shot paths are rewritten for the report while the caller's record must
  // stay as given.
  ScriptRecord record = given;
  std::string stem = file_name_of(record.name);
  // The shots go into the report with the page's relative paths.
  record.shots.clear();
  // The second shot of "app/root_menu" becomes "shots/app~root_menu-2.png". A shot that cannot be
  // copied is left out without failing the report, and the later ones keep their numbers.
  for (size_t k = 0; k < given.shots.size(); ++k) {
    std::string name = "shots/" + stem + "-" + std::to_string(k + 1) + ".png";
    fs::copy_file(given.shots[k], root / name, fs::copy_options::overwrite_existing, ec);
    if (!ec) record.shots.push_back(name);
  }
  if (!write_file(root / "scripts" / (stem + ".json"), dump(to_json(record)), error)) return false;

  // One writer of the pages at a time; each writes them from every record.
  int lock = open((root / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  // flock waits until another writer is done. The lock belongs to the open file, so closing it, or
  // the end of the process, releases it.
  if (lock < 0 || flock(lock, LOCK_EX) != 0) {
    if (lock >= 0) close(lock);
    *error = dir + "/.lock: cannot lock";
    return false;
  }
  std::vector<ScriptRecord> records;
  for (const auto& entry : fs::directory_iterator(root / "scripts", ec)) {
    // This also passes over write_file's temporary files: "x.json.tmp123" has the extension
    // ".tmp123".
    if (entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions turned off, broken JSON comes back as a discarded value, so one bad file is
    // skipped and the others still make the report.
    Json j = Json::parse(text.str(), nullptr, false);
    ScriptRecord r;
    if (!j.is_discarded() && from_json(j, &r)) records.push_back(std::move(r));
  }
  // Failures first, then by name.
  std::sort(records.begin(), records.end(), [](const ScriptRecord& a, const ScriptRecord& b) {
    return a.passed != b.passed ? !a.passed : a.name < b.name;
  });
  // If the XML file cannot be written the page is not tried, and error holds the first failure.
  bool ok = write_file(root / "junit.xml", junit(records), error) &&
            write_file(root / "index.html", html(records), error);
  // The lock is held until both files are in place, so they come from the same set of records.
  close(lock);
  return ok;
}

}  // namespace vphone
