/*
 * Runs scenario scripts line by line: a line is split into words, the longest verb name they start
 * with is found, and its handler gets the remaining words and the script's context. The context
 * holds what the steps share: the profile, a phone made on first use, the shots and the frames
 * seen. A profile must be selected before the phone is first asked for. run_scripts gives a script
 * its own state directory and context and writes the report before that context is destroyed;
 * run_script_line runs a single line in a context the caller owns.
 */
#include "script.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "log_daemon.h"
#include "report.h"
#include "verbs_shared.h"

namespace fs = std::filesystem;

namespace vphone {

// Every verb list, longest names first so that "expect no log" is tried
// before "expect".
std::vector<Verb> all_verbs() {
  std::vector<Verb> verbs = core_verbs();
  for (Verb& verb : modem_verbs()) verbs.push_back(std::move(verb));
  for (Verb& verb : screen_verbs()) verbs.push_back(std::move(verb));
  for (Verb& verb : input_verbs()) verbs.push_back(std::move(verb));
  for (Verb& verb : display_verbs()) verbs.push_back(std::move(verb));
  for (Verb& verb : tap_verbs()) verbs.push_back(std::move(verb));
  // Names are ordered by their number of spaces: "expect no log" has two and comes before "expect"
  // with none. The stable sort keeps names of equal length in the order they were gathered.
  std::stable_sort(verbs.begin(), verbs.end(), [](const Verb& a, const Verb& b) {
    return std::count(a.name.begin(), a.name.end(), ' ') >
           std::count(b.name.begin(), b.name.end(), ' ');
  });
  return verbs;
}

namespace {

std::vector<std::string> split_name(const std::string& name) {
  std::vector<std::string> parts;
  std::istringstream in(name);
  std::string word;
  while (in >> word) parts.push_back(word);
  return parts;
}

}  // namespace

// Which verb a line's words start with.
const Verb* find_verb(const std::vector<Verb>& verbs, const std::vector<std::string>& words,
                      size_t* name_words) {
  // The first match wins, so the list must be sorted as all_verbs leaves it. The result points
  // into that list, which has to outlive it.
  for (const Verb& verb : verbs) {
    std::vector<std::string> parts = split_name(verb.name);
    // std::equal reads as many words as the name has, so a shorter line must be ruled out first.
    if (parts.size() > words.size()) continue;
    if (std::equal(parts.begin(), parts.end(), words.begin())) {
      *name_words = parts.size();
      return &verb;
    }
  }
  return nullptr;
}

namespace {

std::atomic<bool> g_interrupted{false};

// The handler does no more than set the flag, which is async-signal-safe. The runner looks at it
// between lines and between files, so the context is still destroyed in the normal way and its
// state directory removed.
void on_interrupt(int) { g_interrupted = true; }

}  // namespace

bool split_script_line(const std::string& line, std::vector<std::string>* words,
                       std::string* error) {
  words->clear();
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    // Counting the carriage return as a blank lets scripts with CRLF line ends work.
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    // A comment starts where a word could start: in `a#b` the # belongs to the word.
    if (c == '#') break;
    std::string word;
    // Quotes count at the start of a word too: `a"b"` is one literal word, and `"a"b` gives the
    // two words a and b. An empty pair of quotes yields an empty word, so an empty argument can be
    // passed.
    if (c == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char d = line[i++];
        if (d == '"') {
          closed = true;
          break;
        }
        if (d == '\\') {
          // A backslash at the end of the line has nothing to escape; closed is still false, so
          // the line is refused as unclosed.
          if (i >= line.size()) break;
          char e = line[i++];
          switch (e) {
            case 'n': word += '\n'; break;
            case 't': word += '\t'; break;
            case '"': word += '"'; break;
            case '\\': word += '\\'; break;
            default:
              *error = std::string("unknown escape \\") + e + " in a quoted text";
              return false;
          }
        } else {
          word += d;
        }
      }
      if (!closed) {
        *error = "a quoted text is not closed";
        return false;
      }
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
        word += line[i++];
      }
    }
    words->push_back(std::move(word));
  }
  return true;
}

bool parse_seconds(const std::string& text, std::chrono::milliseconds* out) {
  char* end = nullptr;
  double seconds = std::strtod(text.c_str(), &end);
  // strtod accepts "inf" and "nan" and stops at trailing text, so these are refused separately.
  // Adding 0.5 before the cast rounds to the nearest millisecond: "0.0006" gives 1.1 and so 1 ms.
  // The largest value taken is 3600.
  if (text.empty() || *end != '\0' || !std::isfinite(seconds) || seconds < 0 || seconds > 3600) {
    return false;
  }
  *out = std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0 + 0.5));
  return true;
}

ScriptContext::ScriptContext(const ScriptOptions& options, std::string script_path,
                             std::string state_dir)
    : options_(options), script_path_(std::move(script_path)), state_dir_(std::move(state_dir)) {}

ScriptContext::~ScriptContext() {
  // The phone works in the state directory, so it has to be gone before the directory is cleared;
  // as a member it would otherwise be destroyed after this body.
  phone_.reset();
  if (!options_.keep_state) {
    // What the program left there is removed, never followed.
    PhoneRoot::of(state_dir_).clear_dir("/", nullptr);
    rmdir(state_dir_.c_str());
  }
}

bool ScriptContext::select_profile(const std::string& name_or_path, std::string* error) {
  if (phone_) {
    *error = "the phone is already made; `profile` comes before every other step";
    return false;
  }
  const bool other_phone = !options_.phone_profile.empty();
  // With another phone chosen for the run, "default" means that phone; a different name is still
  // loaded as itself.
  std::string target = other_phone && name_or_path == "default" ? options_.phone_profile : name_or_path;
  // A path is taken relative to the script first.
  if (name_or_path.find('/') != std::string::npos) {
    fs::path beside = fs::path(script_path_).parent_path() / name_or_path;
    // When there is no such file beside the script, the path stays as written.
    if (fs::exists(beside)) target = beside.string();
  }
  // The profile is loaded into a new object and stored at the very end, so a failure leaves the
  // earlier choice in place.
  auto profile = std::make_unique<Profile>();
  if (!load_profile(target, profile.get(), error)) return false;
  if (other_phone && name_or_path != "default") {
    // The script's own phone, with the other phone's screen.
    Profile other;
    if (!load_profile(options_.phone_profile, &other, error)) return false;
    if (!move_to_screen(profile.get(), other.screen_width, other.screen_height, error)) {
      *error = "this script's phone (" + name_or_path + ") cannot take the screen of " + options_.phone_profile +
               ": " + *error;
      return false;
    }
  }
  profile_ = std::move(profile);
  return true;
}

Phone* ScriptContext::phone(std::string* error) {
  if (phone_) return phone_.get();
  if (!profile_ && !select_profile("default", error)) return nullptr;
  PhoneOptions options;
  options.state_dir = state_dir_;
  options.fresh = true;
  options.bin_dir = options_.bin_dir;
  options.program = options_.program;
  options.program_args = options_.program_args;
  options.arm_bin_dir = options_.arm_bin_dir;
  phone_ = std::make_unique<Phone>(*profile_, options);
  // A phone that could not be prepared is dropped, so has_phone() stays false and a later call
  // starts anew.
  if (!phone_->prepare(error)) {
    phone_.reset();
    return nullptr;
  }
  return phone_.get();
}

std::string ScriptContext::log_tail(size_t count) const {
  if (!phone_) return "";
  LogDaemon& log = phone_->log();
  size_t size = log.size();
  // The comparison keeps the unsigned difference from wrapping: with count 40, a log of 100 starts
  // at 60 and one of 10 at 0. The count is of log entries; one whose text formats to several lines
  // adds several.
  std::vector<LogLine> lines = log.lines(size > count ? size - count : 0);
  std::string text = lines.empty() ? "    (the log is empty)\n" : "    last lines of the log:\n";
  for (const LogLine& line : lines) {
    std::istringstream formatted(format_threadtime(line));
    std::string one;
    while (std::getline(formatted, one)) text += "      " + one + "\n";
  }
  return text;
}

StepResult run_script_line(ScriptContext& context, const std::string& line) {
  // Built on the first call and kept, so the verb pointers found in it stay valid.
  static const std::vector<Verb> verbs = all_verbs();
  std::vector<std::string> words;
  std::string error;
  if (!split_script_line(line, &words, &error)) return StepResult::stop(error);
  // An empty or comment line returns before forget_frames, so it does not come between two screen
  // steps.
  if (words.empty()) return StepResult::pass();
  size_t name_words = 0;
  const Verb* verb = find_verb(verbs, words, &name_words);
  if (!verb) return StepResult::stop("unknown step \"" + words[0] + "\"");
  std::vector<std::string> args(words.begin() + static_cast<long>(name_words), words.end());
  StepResult result = verb->run(context, args);
  if (!verb->screen) context.forget_frames();
  return result;
}

std::vector<std::string> ScriptContext::log_lines(size_t count) const {
  std::vector<std::string> out;
  if (!phone_) return out;
  LogDaemon& log = phone_->log();
  size_t size = log.size();
  for (const LogLine& line : log.lines(size > count ? size - count : 0)) {
    std::istringstream formatted(format_threadtime(line));
    std::string one;
    while (std::getline(formatted, one)) out.push_back(one);
  }
  return out;
}

namespace {

// The script's name in the report: its directory and stem ("app/root_menu"),
// under the phone it ran on when that is not its own.
std::string report_name(const std::string& file, const ScriptOptions& options) {
  // "scenarios/app/root_menu.txt" gives "app/root_menu", and with the phone profile "small-screen"
  // it gives "small-screen/app/root_menu". Without the prefix, runs on different phones would
  // replace each other's records.
  fs::path path(file);
  std::string dir = path.parent_path().filename().string();
  std::string name = (dir.empty() ? "" : dir + "/") + path.stem().string();
  return options.phone_profile.empty() ? name : options.phone_profile + "/" + name;
}

std::string utc_now() {
  time_t now = time(nullptr);
  struct tm tm;
  gmtime_r(&now, &tm);
  char b[32];
  strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return b;
}

// The steady clock keeps durations right when the system time is changed during a run.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int run_scripts(const std::vector<std::string>& files, const ScriptOptions& options,
                std::ostream& out) {
  struct sigaction sa{};
  // The flags are zero, so without SA_RESTART a blocking call can return early on a signal instead
  // of holding up the interrupt.
  sa.sa_handler = on_interrupt;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);

  const std::vector<Verb> verbs = all_verbs();
  int passed = 0;
  int failed = 0;
  for (const std::string& file : files) {
    // Files not yet started are left out of both counts.
    if (g_interrupted) break;
    std::ifstream in(file);
    if (!in) {
      out << file << ": cannot read the script\n";
      ++failed;
      continue;
    }
    std::error_code ec;
    fs::create_directories(options.state_root, ec);
    std::string pattern = options.state_root + "/" + fs::path(file).stem().string() + "-XXXXXX";
    // mkdtemp writes the unique name over the X characters, so it needs a writable buffer with a
    // terminating null.
    std::vector<char> dir(pattern.begin(), pattern.end());
    dir.push_back('\0');
    if (!mkdtemp(dir.data())) {
      out << file << ": cannot make a state directory under " << options.state_root << "\n";
      ++failed;
      continue;
    }
    bool script_ok = true;
    ScriptRecord record;
    record.name = report_name(file, options);
    record.file = file;
    record.started = utc_now();
    auto script_start = std::chrono::steady_clock::now();
    {
      // The context lives in this block: its destructor removes the state directory unless
      // keep_state is set, so the last screen must be saved and the report written before the
      // block ends.
      ScriptContext context(options, file, dir.data());
      std::string line;
      int line_no = 0;
      while (std::getline(in, line)) {
        ++line_no;
        if (g_interrupted) {
          out << file << ":" << line_no << ": interrupted\n";
          script_ok = false;
          break;
        }
        std::vector<std::string> words;
        std::string error;
        if (!split_script_line(line, &words, &error)) {
          out << file << ":" << line_no << ": " << error << "\n";
          record.steps.push_back({line_no, line, false, error, 0});
          script_ok = false;
          break;
        }
        if (words.empty()) continue;
        size_t name_words = 0;
        const Verb* verb = find_verb(verbs, words, &name_words);
        if (!verb) {
          out << file << ":" << line_no << ": unknown step \"" << words[0] << "\"\n";
          record.steps.push_back({line_no, line, false, "unknown step \"" + words[0] + "\"", 0});
          script_ok = false;
          break;
        }
        std::vector<std::string> args(words.begin() + static_cast<long>(name_words), words.end());
        auto step_start = std::chrono::steady_clock::now();
        StepResult result = verb->run(context, args);
        record.steps.push_back({line_no, line, result.ok, result.message, seconds_since(step_start)});
        // Frames from before a step that does not look at the screen must not satisfy a later
        // screen step.
        if (!verb->screen) context.forget_frames();
        if (!result.ok) {
          script_ok = false;
          out << file << ":" << line_no << ": " << result.message << "\n";
          // An ordinary failure lets the script go on, so one run can show several failed
          // expectations; a fatal one ends this script but not the run.
          if (result.fatal) break;
        }
      }
      if (!script_ok && options.keep_state) out << "    state kept in " << dir.data() << "\n";
      if (!options.report_dir.empty()) {
        record.shots = context.shots();
        // The test matters because context.phone() would make a phone for a script that failed
        // before it had one.
        if (!script_ok && context.has_phone()) {
          record.log_lines = context.log_lines(40);
          // The screen as the failure left it, when the phone shows one.
          std::string error;
          Phone* phone = context.phone(&error);
          Screen* screen = phone && phone->boot_count() > 0 ? find_screen(context, &error) : nullptr;
          std::string last = std::string(dir.data()) + "/report-last-screen.png";
          // Saving the last screen is an extra: when it fails, the report goes out without it.
          if (screen && save_png(screen->capture(), last, &error)) record.shots.push_back(last);
        }
        // Written while the state directory (the last screen) is still there.
        record.passed = script_ok;
        record.seconds = seconds_since(script_start);
        std::string error;
        // A report that cannot be written is printed but leaves the script's verdict and the
        // returned count unchanged.
        if (!write_report(options.report_dir, record, &error)) out << file << ": report: " << error << "\n";
      }
    }
    if (script_ok) {
      ++passed;
    } else {
      ++failed;
    }
  }
  out << passed << " passed, " << failed << " failed\n";
  out.flush();
  return failed;
}

}  // namespace vphone
