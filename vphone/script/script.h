// The scenario runner: `vphone script FILE...` runs line-based scripts
// against fresh virtual phones, headless. A script reads as an operator's
// actions: choose a profile, set up the phone, boot it, act, and expect
// what the operator would see (the log, the files, later the screen).
//
//   profile default
//   write /productinfo/x "abc\n"
//   boot
//   wait log "mmitest factorytest start" 5
//   expect file /productinfo/x text "abc\n"
//
// Each failed step prints "FILE:LINE: what was expected; what was seen",
// and the run ends with "N passed, N failed", one count per script.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "phone.h"
#include "screen.h"
#include "screen_text.h"

namespace vphone {

struct ScriptOptions {
  std::string state_root;  // each script's state directory goes below it
  std::string bin_dir;     // where factorytest and the sandbox's tools are
  // The phone's own processor: the cross build's bin directory whose ARM
  // program runs under qemu-arm (PhoneOptions::arm_bin_dir).
  std::string arm_bin_dir;
  bool keep_state = false;  // leave the state directories for a look afterwards
  // The phone's program instead of bin_dir/factorytest (vphone's own tests
  // run probes with it).
  std::string program;
  std::vector<std::string> program_args;
  // Another phone: a script's `profile default` (or none) takes this
  // profile; a script that names another profile gets that phone with
  // this one's screen (move_to_screen: the touch panels scaled to it), or
  // is refused when that phone sizes its display itself.
  std::string phone_profile;
  // Where the test report goes (see report.h); "" for none.
  std::string report_dir;
};

// The screen steps' record of the frames presented (see verbs_shared.h).
struct ScreenWatch {
  Screen* screen = nullptr;
  std::shared_ptr<FrameLog> log;
  std::map<uint64_t, std::vector<TextRun>> texts;  // by frame seq
};

// What a verb works on while one script runs.
class ScriptContext {
 public:
  ScriptContext(const ScriptOptions& options, std::string script_path, std::string state_dir);
  ~ScriptContext();

  // The phone of this script, made with the current profile on first use
  // (the default profile unless a `profile` step chose another).
  Phone* phone(std::string* error);
  bool has_phone() const { return phone_ != nullptr; }
  bool select_profile(const std::string& name_or_path, std::string* error);
  const std::string& script_path() const { return script_path_; }
  // The last lines of the phone's log, indented, for failure messages.
  std::string log_tail(size_t count) const;
  // The same as lines in the threadtime format, for the report.
  std::vector<std::string> log_lines(size_t count) const;
  // The PNG files the script's `shot` steps wrote, in order.
  std::vector<std::string>& shots() { return shots_; }
  const std::string& state_dir() const { return state_dir_; }
  // When this script last pressed each key down (by code), so that a press
  // can wait out the program's key debounce.
  std::map<int, std::chrono::steady_clock::time_point>& key_presses() { return key_presses_; }
  ScreenWatch& screen_watch() { return screen_watch_; }
  // Frames presented until now are history for the screen steps after
  // this: at the start of an operator action, and after every step that
  // does not look at the screen.
  void forget_frames() {
    if (screen_watch_.log) screen_watch_.log->drop_all_but_newest();
  }
  // A screen step saw the frame presented at `time`: the operator reacts
  // to it.
  void saw_frame(std::chrono::steady_clock::time_point time) { last_seen_ = time; }
  // An operator action starts: not sooner than an operator's reaction
  // time after the frame a screen step last saw (a person does not press
  // within milliseconds of a picture appearing, and screens rely on that:
  // one shows its question, then empties the key queue to wait for the
  // answer), and frames presented until then are history.
  void operator_acts() {
    std::this_thread::sleep_until(last_seen_ + kReactionTime);
    forget_frames();
  }
  static constexpr std::chrono::milliseconds kReactionTime{200};

  // The log index just past the line the last `wait log` or `wait next log`
  // step found: where the next `wait next log` starts looking.
  size_t log_mark() const { return log_mark_; }
  void set_log_mark(size_t index) { log_mark_ = index; }

  // The booted phone's device model of type T (`what` names it in the
  // message), or null with `error` saying why there is none.
  template <class T>
  T* booted_device(const char* what, std::string* error) {
    Phone* p = phone(error);
    if (!p) return nullptr;
    if (p->boot_count() == 0) {
      *error = "the phone has not booted yet (boot)";
      return nullptr;
    }
    T* device = p->find_device<T>();
    if (!device) *error = std::string("this phone has no ") + what;
    return device;
  }

 private:
  const ScriptOptions& options_;
  std::string script_path_;
  std::string state_dir_;
  std::unique_ptr<Profile> profile_;
  std::unique_ptr<Phone> phone_;
  std::map<int, std::chrono::steady_clock::time_point> key_presses_;
  ScreenWatch screen_watch_;
  std::chrono::steady_clock::time_point last_seen_{};
  std::vector<std::string> shots_;
  size_t log_mark_ = 0;
};

// The outcome of one step.
struct StepResult {
  bool ok = true;
  bool fatal = false;   // later steps would make no sense: the script stops
  std::string message;  // what was expected and what was seen
  static StepResult pass() { return {}; }
  static StepResult fail(std::string why) { return {false, false, std::move(why)}; }
  static StepResult stop(std::string why) { return {false, true, std::move(why)}; }
};

using VerbHandler =
    std::function<StepResult(ScriptContext& context, const std::vector<std::string>& args)>;

struct Verb {
  std::string name;   // one or more words, e.g. "expect no log"
  std::string usage;  // e.g. "expect no log \"TEXT\""
  VerbHandler run;
  // Judges the screen's frames: a screen step right after it goes on from
  // where it stopped (see verbs_shared.h); after any other step frames
  // presented until then are history.
  bool screen = false;
};

// The verbs of one subsystem; script.cpp gathers every list.
std::vector<Verb> core_verbs();
std::vector<Verb> modem_verbs();
std::vector<Verb> screen_verbs();
std::vector<Verb> input_verbs();
std::vector<Verb> display_verbs();
std::vector<Verb> tap_verbs();

// Splits a script line into words: blanks separate, "double quotes" hold a
// UTF-8 text with \n, \t, \" and \\ escapes, # starts a comment. Returns
// false with a message for an unterminated quote or unknown escape.
bool split_script_line(const std::string& line, std::vector<std::string>* words,
                       std::string* error);

// Every verb, longest names first, and the verb a line's words start with
// (null for none; *name_words says how many words name it).
std::vector<Verb> all_verbs();
const Verb* find_verb(const std::vector<Verb>& verbs, const std::vector<std::string>& words,
                      size_t* name_words);

// Runs every script; prints failures and the summary to `out`. Returns the
// number of scripts that failed.
int run_scripts(const std::vector<std::string>& files, const ScriptOptions& options,
                std::ostream& out);

// Runs one script line (a step as a script would write it) in `context`;
// for programs that drive a phone with the scenario verbs (the tour).
StepResult run_script_line(ScriptContext& context, const std::string& line);

// Parses a number of seconds ("2", "0.5"); false when it is not one.
bool parse_seconds(const std::string& text, std::chrono::milliseconds* out);

}  // namespace vphone
