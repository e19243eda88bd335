// The fault walk. It acts as an operator with the scenario verbs, by
// meaning: a list is opened from the root menu with `tap text`, its rows
// are gathered page by page (the middle button), and each row is opened in
// turn and left with its leave key (the power key, the fail answer of
// every button wait, pressed again every few seconds while the screen is
// still up: a screen that decides by itself empties the key queue before it
// asks). The screen has given the menu back once the list's title and rows
// show again. A key meant for a screen that had already gone may land on
// the list and leave it for the root menu; the walk then opens the list
// again and goes on. The automatic run is left the same way, screen by
// screen, until the root menu shows again.
//
// After each screen the program must still run and never have been
// restarted (its boot count stays 1, the log has no "ended by itself");
// after the walk both result files must be 256 bytes that `ftresult show`
// finds sound.
#include "walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "display_profile.h"
#include "evdev_profile.h"
#include "input_codes.h"
#include "log_daemon.h"
#include "menu_reader.h"
#include "partitions_profile.h"

namespace vphone {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int kMaxPages = 6;
// Between a row's tap and the first leave key: the screen draws itself.
constexpr milliseconds kSettle{1200};
// A leave key again when the screen is still up this long after the last.
constexpr milliseconds kRepress{3000};
constexpr milliseconds kPoll{200};
// Added to every limit: a machine busy with other work is slower to
// schedule the program and the walk than a phone is.
constexpr seconds kGrace{5};

// The limits come from each screen's own waits after the operator's key
// (its worker sees the cleared flag, a verdict stays up for its seconds),
// and for a screen that decides by itself and takes no key meanwhile, its
// whole window; rounded up.
const LeaveRule kRules[] = {
    {"", "power", 10},  // any other screen
    {"屏幕", "power", 8},                // 2.5 s of colours, then the question
    {"触摸屏", "power", 6},
    {"多点触摸", "power", 6},
    {"震动和背光", "power", 10},          // 2.5 s of dimming before the question
    {"震动", "power", 10},
    {"背光", "power", 10},
    {"LED指示灯", "power", 6},
    // Every key of the configuration once: the test takes every key as a
    // key tested and ends when all are; else its 20 s window ends it.
    {"按键", "once power volumedown volumeup", 24},
    {"前置摄像头", "power", 10},
    {"前置辅摄像头", "power", 10},
    {"后置摄像头", "power", 10},
    {"后置辅摄像头", "power", 10},
    {"闪光灯", "power", 10},
    // Loop commands to the modem, 5 s each at most, before and after the wait.
    {"回环主路测试", "power", 25},
    {"回环辅路测试", "power", 25},
    {"听筒", "power", 25},
    {"充电", "power", 12},               // a decision under way finishes (6 s)
    {"存储卡", "power", 8},
    {"EMMC", "power", 8},
    {"SIM卡", "power", 16},              // two slots, 5 s per query
    {"实时时钟", "power", 8},
    // The voice-loop commands to the modem, 5 s each at most: two when the
    // jack is first read, one when the screen ends.
    {"耳机", "power", 20},
    {"收音机", "power", 12},
    {"光距离传感器", "power", 6},
    {"重力传感器", "power", 26},          // no key: the 20 s window, 2 s verdict
    {"加速度传感器", "power", 26},
    {"磁传感器", "power", 8},
    {"压力传感器", "power", 8},
    {"蓝牙", "power", 32},               // 3 + 1 + 20 + 3 s of waits, 2 s verdict
    {"WIFI无线网络", "power", 40},       // three scans of up to 4 s, retries
    {"GPS定位", "power", 25},            // decides within 19 s, 3 s after
    {"语音唤醒", "power", 35},           // 31 s without a wake-up
    {"指纹传感器", "power", 15},
    // 100 s for the radio to come up, then up to 100 s of registration polls.
    {"电话测试", "power", 210},
    {"OTG测试", "power", 35},            // the 30 s countdown for the cable
    {"加速度传感器校准", "power", 15},     // 4 s between calibration steps
    {"陀螺仪校准", "power", 15},
    {"磁传感器校准", "power", 15},
    {"距离传感器手动校准", "power", 15},
    {"距离传感器自动校准", "power", 15},
    {"RF CALI测试", "power", 6},
    {"软件版本信息", "power", 6},
    {"手机信息测试", "power", 6},
    {"多项测试结果", "power", 25},       // the SIM pre-test's two queries
};

std::string row_key(const std::string& row) {
  std::string key = row.rfind("- ", 0) == 0 ? row.substr(2) : row;
  size_t colon = key.find(':');
  return colon == std::string::npos ? key : key.substr(0, colon);
}

std::string joined(const std::vector<std::string>& texts, size_t max_bytes) {
  std::string out;
  for (const std::string& t : texts) {
    if (!out.empty()) out += " | ";
    out += t;
  }
  if (out.size() > max_bytes) {
    size_t cut = max_bytes;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out = out.substr(0, cut) + " ...";
  }
  return out;
}

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char ch : s) {
    if (ch == '\'') {
      out += "'\\''";
    } else {
      out += ch;
    }
  }
  return out + "'";
}

class Walk {
 public:
  Walk(const WalkOptions& options, std::ostream& out, ScriptContext& context)
      : options_(options), out_(out), c_(context) {}

  bool run() {
    if (!step("boot")) return finding("the phone did not start: " + last_error_);
    note_result_files();
    if (phone()->profile().section<DisplayProfile>().kind == "none") {
      return run_by_keys("no display; the menus are driven by keys and followed in the log");
    }
    if (touch_vanishes()) {
      return run_by_keys("the touch panel goes away; the menus are driven by keys and followed in the log");
    }
    if (!step("wait text \"工厂测试模式\" 30")) return finding("no root menu: " + last_error_);
    root_title_ = read_menu(c_).title;
    if (!taps_reach_the_program()) {
      return run_by_keys("a tap opens nothing (the program loses the panel's reports); the menus are driven by keys "
                         "and followed in the log");
    }
    std::vector<std::string> roots = options_.roots;
    if (roots.empty()) {
      roots = {"- 整机单项测试", "- 建议抽测项", "- 手机信息", "- 整机测试结果", "- 抽测项结果",
               "- 整机自动测试"};
    }
    for (const std::string& root_row : roots) {
      if (stopped_) break;
      if (root_row == "- 整机自动测试") {
        walk_automatic_run(root_row);
      } else {
        walk_list(root_row);
      }
    }
    if (!stopped_) check_alive("the end of the walk");
    check_result_files();
    out_ << screens_ << " screens, " << findings_ << " findings" << std::endl;
    return findings_ == 0;
  }

 private:
  bool step(const std::string& line) {
    StepResult r = run_script_line(c_, line);
    if (!r.ok) last_error_ = r.message;
    return r.ok;
  }

  bool finding(const std::string& what) {
    out_ << "finding: " << what << std::endl;
    ++findings_;
    return false;
  }

  Phone* phone() {
    std::string error;
    return c_.phone(&error);
  }

  // Running, never restarted, never ended by itself.
  bool check_alive(const std::string& where) {
    Phone* p = phone();
    if (!p) return finding(where + ": no phone");
    std::vector<LogLine> lines = p->log().lines(log_seen_);
    log_seen_ += lines.size();
    for (const LogLine& l : lines) {
      if (l.tag == "vphone" && l.text.find("the program ended by itself") != std::string::npos) {
        stopped_ = true;
        return finding(where + ": " + l.text.substr(0, l.text.find('\n')));
      }
    }
    if (!p->program_running()) {
      stopped_ = true;
      return finding(where + ": the program is not running");
    }
    if (p->boot_count() != 1) {
      stopped_ = true;
      return finding(where + ": the program was restarted (boot " + std::to_string(p->boot_count()) + ")");
    }
    return true;
  }

  static double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

  // What a result list now shows on the row of `row` when it holds a
  // verdict, as ", stored ROW"; nothing otherwise.
  std::string stored_verdict(const std::string& row) {
    std::string stored;
    for (const std::string& r : read_menu(c_).rows) {
      if (row_key(r) == row_key(row) && r.find(':') != std::string::npos) stored = ", stored " + r;
    }
    return stored;
  }

  // The walk's line for a screen it opened and left: what it showed, how it
  // was left and how long that took, the logged result, the stored verdict.
  void report_left(const std::string& where, const std::string& screen_title,
                   const std::vector<std::string>& seen, const LeaveRule& rule, bool by_itself,
                   double took, bool left_list, size_t mark, const std::string& stored) {
    char took_text[32];
    std::snprintf(took_text, sizeof took_text, "%.1f s", took);
    out_ << where << " [" << screen_title << "] " << joined(seen, 200) << " || "
         << (by_itself ? "left by itself" : std::string("left with ") + rule.keys + " in " + took_text)
         << (left_list ? " (then the list)" : "") << ", result=" << logged_result(mark) << stored << std::endl;
  }

  // The last "mmitest result=N" the runners logged since log line `from`.
  std::string logged_result(size_t from) {
    Phone* p = phone();
    if (!p) return "";
    std::string result;
    for (const LogLine& l : p->log().lines(from)) {
      size_t at = l.text.find("mmitest result=");
      if (at != std::string::npos) result = l.text.substr(at + 15, l.text.find('\n', at) - at - 15);
    }
    return result;
  }

  size_t log_mark() {
    Phone* p = phone();
    return p ? p->log().size() : 0;
  }

  bool on_menu(const std::string& title) {
    ShownMenu s = read_menu(c_);
    return s.title == title && !s.rows.empty();
  }

  bool wait_menu(const std::string& title, milliseconds within) {
    auto end = Clock::now() + within;
    while (!on_menu(title)) {
      if (Clock::now() >= end) return false;
      std::this_thread::sleep_for(kPoll);
    }
    return true;
  }

  // The row shown now whose title is `key` (a result row with its verdict),
  // turning the menu's pages; "" when no page shows it.
  std::string find_row(const std::string& key) {
    for (int page = 0; page <= kMaxPages; ++page) {
      for (const std::string& r : read_menu(c_).rows) {
        if (row_key(r) == key) return r;
      }
      if (page == kMaxPages || !step("tap button middle")) break;
      std::this_thread::sleep_for(milliseconds(600));
    }
    return "";
  }

  // Whether a tap on the root menu's first row opens its list (which the
  // power key then leaves): on a panel whose reports the program loses,
  // taps land nowhere or where an earlier one did.
  bool taps_reach_the_program() {
    if (open_menu(root_title_, "- 整机单项测试").empty()) return false;
    step("press power");
    wait_menu(root_title_, seconds(5));
    return true;
  }

  // Opens `row` of the menu titled `from` and waits for a menu other than
  // it; returns that menu's title ("" when none came). A program with one
  // scan-out buffer draws in the buffer shown, so a read may catch a menu
  // half drawn (a row as the topmost text): a menu counts once two reads a
  // poll apart agree.
  std::string open_menu(const std::string& from, const std::string& row) {
    std::string shown = find_row(row_key(row));
    if (shown.empty() || !step("tap text " + as_script_text(shown))) return "";
    auto end = Clock::now() + seconds(10);
    ShownMenu before;
    while (Clock::now() < end) {
      ShownMenu s = read_menu(c_);
      if (!s.rows.empty() && !s.title.empty() && s.title != from && s.title == before.title && s.rows == before.rows)
        return s.title;
      before = s;
      std::this_thread::sleep_for(kPoll);
    }
    return "";
  }

  // Every row of the menu on screen, page by page.
  std::vector<std::string> gather_rows() {
    std::vector<std::string> rows;
    for (int page = 0; page < kMaxPages; ++page) {
      size_t before = rows.size();
      for (const std::string& r : read_menu(c_).rows) {
        if (std::find(rows.begin(), rows.end(), r) == rows.end()) rows.push_back(r);
      }
      if (rows.size() == before || !step("tap button middle")) break;
      std::this_thread::sleep_for(milliseconds(600));
    }
    return rows;
  }

  // Presses a rule's keys ("once KEY..." presses them only the first time).
  void press_keys(const LeaveRule& rule, bool first) {
    std::string keys = rule.keys;
    bool once = keys.rfind("once ", 0) == 0;
    if (once) keys = keys.substr(5);
    if (once && !first) return;
    size_t at = 0;
    while (at < keys.size()) {
      size_t end = keys.find(' ', at);
      if (end == std::string::npos) end = keys.size();
      step("press " + keys.substr(at, end - at));
      at = end + 1;
    }
  }

  void walk_list(const std::string& root_row) {
    if (!wait_menu(root_title_, seconds(5))) {
      finding(root_row + ": the root menu is not shown");
      stopped_ = true;
      return;
    }
    std::string title = open_menu(root_title_, root_row);
    if (title.empty()) {
      finding(root_row + ": the list did not open: " + last_error_);
      return;
    }
    std::vector<std::string> rows = gather_rows();
    out_ << root_row << " [" << title << "]: " << rows.size() << " rows: " << joined(rows, 4000) << std::endl;
    for (const std::string& row : rows) {
      if (stopped_) return;
      // A key that came after a screen had gone by itself left the list.
      if (!on_menu(title)) {
        if (!wait_menu(root_title_, seconds(3)) || open_menu(root_title_, root_row) != title) {
          finding(root_row + " > " + row + ": cannot open the list again");
          stopped_ = true;
          return;
        }
      }
      walk_screen(root_row, title, row);
    }
    step("press power");
    if (!wait_menu(root_title_, seconds(5))) finding(root_row + ": power did not leave the list");
  }

  // Opens one row, leaves it, and judges it.
  void walk_screen(const std::string& root_row, const std::string& title, const std::string& row) {
    std::string where = root_row + " > " + row_key(row);
    const LeaveRule& rule = leave_rule(row_key(row));
    std::string shown = find_row(row_key(row));
    size_t mark = log_mark();
    if (shown.empty() || !step("tap text " + as_script_text(shown))) {
      finding(where + ": cannot open the row: " + last_error_);
      return;
    }
    ++screens_;
    std::vector<std::string> seen;
    std::string screen_title;
    auto opened = Clock::now();
    auto first_key = opened + kSettle;
    auto last_key = first_key;
    bool first = true, back = false, left_list = false, gone = false;
    while (Clock::now() - first_key <= seconds(rule.limit_s) + kGrace) {
      ShownMenu s = read_menu(c_);
      bool menu = !s.rows.empty() && (s.title == title || s.title == root_title_);
      // The list still shows until the screen has drawn itself: it counts
      // as back once another screen was seen, or after the settling time.
      if (menu && (gone || Clock::now() - opened >= kSettle)) {
        back = true;
        left_list = s.title == root_title_;
        break;
      }
      if (!menu) gone = true;
      if (!menu && !s.title.empty()) {
        screen_title = s.title;
        seen = s.texts;
      }
      if (first && Clock::now() - opened < kSettle) {
        // The screen draws itself before the first key.
      } else if (first || Clock::now() - last_key >= kRepress) {
        press_keys(rule, first);
        if (first) first_key = Clock::now();
        first = false;
        last_key = Clock::now();
      }
      std::this_thread::sleep_for(kPoll);
    }
    const double took = seconds_since(first_key);
    report_left(where, screen_title, seen, rule, first, took, left_list, mark,
                back && !left_list ? stored_verdict(row) : "");
    if (!back) {
      finding(where + ": the menu did not come back within " + std::to_string(rule.limit_s) +
              " s of the first key (" + rule.keys + ")");
      recover(title);
    }
    check_alive(where);
  }

  // After a finding: other keys, so that the walk can go on.
  void recover(const std::string& title) {
    for (const char* leave : {"tap button fail", "press back", "press volumedown", "press power"}) {
      step(leave);
      if (wait_menu(title, seconds(5)) || wait_menu(root_title_, milliseconds(0))) return;
    }
    out_ << "walk: no key brings a menu back; the walk ends here" << std::endl;
    stopped_ = true;
  }

  void walk_automatic_run(const std::string& root_row) {
    if (!wait_menu(root_title_, seconds(5))) {
      finding(root_row + ": the root menu is not shown");
      return;
    }
    std::string shown = find_row(row_key(root_row));
    if (shown.empty() || !step("tap text " + as_script_text(shown))) {
      finding(root_row + ": cannot open the row: " + last_error_);
      return;
    }
    std::this_thread::sleep_for(kSettle);
    std::string current;       // the screen's title
    std::vector<std::string> seen;
    auto since = Clock::now(), last_key = Clock::now();
    bool pressed = false;
    size_t mark = log_mark();
    auto report = [&](const std::string& next) {
      if (current.empty()) return;
      double took = std::chrono::duration<double>(Clock::now() - since).count();
      char took_text[32];
      std::snprintf(took_text, sizeof took_text, "%.1f s", took);
      out_ << root_row << " > " << row_key(current) << " [" << current << "] " << joined(seen, 200)
           << " || up " << took_text << " until [" << next << "]" << std::endl;
      ++screens_;
      check_alive(root_row + " > " + row_key(current));
    };
    auto end = Clock::now() + seconds(1200);
    while (!stopped_) {
      ShownMenu s = read_menu(c_);
      if (s.title == root_title_ && !s.rows.empty()) {
        report(s.title);
        out_ << root_row << ": ended, runner logged " << (logged_result(mark).empty() ? "no result" : "a result")
             << std::endl;
        return;
      }
      if (!s.title.empty() && s.title != current) {
        report(s.title);
        current = s.title;
        since = Clock::now();
        pressed = false;
      }
      if (!s.title.empty()) seen = s.texts;
      const LeaveRule& rule = leave_rule(row_key(current));
      if (!current.empty() && Clock::now() - since > seconds(rule.limit_s) + kSettle + kGrace) {
        finding(root_row + " > " + row_key(current) + ": still up " + std::to_string(rule.limit_s) +
                " s after it showed");
        recover(root_title_);
        return;
      }
      if (Clock::now() >= end) {
        finding(root_row + ": the run did not end within 1200 s");
        return;
      }
      if (!current.empty() && Clock::now() - since >= milliseconds(800) &&
          (!pressed || Clock::now() - last_key >= kRepress)) {
        press_keys(rule, !pressed);
        pressed = true;
        last_key = Clock::now();
      }
      std::this_thread::sleep_for(kPoll);
    }
  }

  // Each result file: 256 bytes that ftresult finds sound. A phone without
  // the partition has none to judge.
  static constexpr const char* kResultFiles[2] = {"/productinfo/wholephonetest.txt", "/productinfo/PCBAtest.txt"};

  // Which result files the phone started with.
  void note_result_files() {
    Phone* p = phone();
    struct stat st {};
    for (int i = 0; i < 2; ++i) had_file_[i] = p && p->root().stat(kResultFiles[i], &st);
  }

  void check_result_files() {
    Phone* p = phone();
    if (!p) return;
    // On a partition the program cannot write (read-only, or full: a new
    // file cannot be filled), a file it did not start with cannot come;
    // one it started with must stay sound.
    const std::string& how = p->profile().section<StorageProfile>().productinfo;
    bool writable = how == "present";
    std::string decoder = options_.ftresult.empty() ? options_.script.bin_dir + "/ftresult" : options_.ftresult;
    // The partition and its files are the program's: reached through the
    // phone root (a link on the way is refused, as the program's fault) and
    // handed to ftresult by descriptor, so that it reads what was checked.
    struct stat st {};
    if (!p->root().stat("/productinfo", &st)) {
      out_ << "result files: no /productinfo on this phone" << std::endl;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      const char* file = kResultFiles[i];
      std::string why;
      int fd = p->root().open_file(file, O_RDONLY | O_NONBLOCK, 0, &why);
      if (fd < 0 && errno == ENOENT) {
        if (writable || had_file_[i]) {
          finding(std::string(file) + ": missing");
        } else {
          out_ << "result file " << file << ": none, as the " << how << " partition started without it" << std::endl;
        }
        continue;
      }
      if (fd < 0) {
        finding(why);
        continue;
      }
      // The child's copy: popen's shell and ftresult inherit it.
      int shared = fcntl(fd, F_DUPFD, 10);
      close(fd);
      if (shared < 0 || fstat(shared, &st) != 0 || !S_ISREG(st.st_mode)) {
        finding(std::string(file) + ": not a regular file");
        if (shared >= 0) close(shared);
        continue;
      }
      if (st.st_size != 256) finding(std::string(file) + ": " + std::to_string(st.st_size) + " bytes, not 256");
      const std::string by_descriptor = "/proc/self/fd/" + std::to_string(shared);
      std::string command = shell_quote(decoder) + " show " + by_descriptor + " 2>&1";
      FILE* pipe = popen(command.c_str(), "r");
      if (!pipe) {
        close(shared);
        finding(std::string("cannot run ") + decoder);
        continue;
      }
      std::string text;
      char buffer[4096];
      size_t n;
      while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
      int status = pclose(pipe);
      close(shared);
      // ftresult names the file as it was given: the phone's name reads better.
      if (text.rfind(by_descriptor, 0) == 0) text.replace(0, by_descriptor.size(), file);
      bool sound = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      out_ << "result file " << file << ":\n" << text;
      if (!sound) finding(std::string(file) + ": ftresult finds it unsound");
    }
  }


  // ---- the operator's keys alone (no display, or no touch panel) ----
  // The walk goes by the log, which every phone has: volume down
  // moves the highlight ("uishow select=N"), volume up chooses it ("select
  // menu = <TITLE>"), and a menu is shown again when "uishow menu_change"
  // follows the runner's "consume time" line.

  // A touch panel the profile unplugs while the program runs: taps would
  // go nowhere.
  bool touch_vanishes() {
    const int touch = input_code(InputCodeKind::kKey, "touch");
    const int x = input_code(InputCodeKind::kAbs, "mt_position_x");
    for (const InputDeviceProfile& d : phone()->profile().section<InputProfile>().devices) {
      bool panel = std::find(d.keys.begin(), d.keys.end(), touch) != d.keys.end() ||
                   std::any_of(d.abs.begin(), d.abs.end(), [x](const InputAxis& a) { return a.code == x; });
      if (panel && d.vanish_ms > 0) return true;
    }
    return false;
  }

  bool run_by_keys(const std::string& why) {
    out_ << "walk: " << why << std::endl;
    if (wait_log(0, "mmitest uishow menu_change", seconds(30)) == kNone) return finding("no root menu in the log");
    std::this_thread::sleep_for(kSettle);
    root_title_ = read_menu(c_).title;
    const std::pair<const char*, int> roots[] = {{"- 整机单项测试", 1}, {"- 建议抽测项", 2}, {"- 手机信息", 3},
                                                {"- 整机测试结果", 4}, {"- 抽测项结果", 5}, {"- 整机自动测试", 0}};
    for (const auto& [row, index] : roots) {
      if (stopped_) break;
      if (!options_.roots.empty() &&
          std::find(options_.roots.begin(), options_.roots.end(), row) == options_.roots.end()) {
        continue;
      }
      if (index == 0) {
        blind_automatic_run(row);
      } else {
        blind_list(row, index);
      }
    }
    if (!stopped_) check_alive("the end of the walk");
    check_result_files();
    out_ << screens_ << " screens, " << findings_ << " findings" << std::endl;
    return findings_ == 0;
  }

  static constexpr size_t kNone = static_cast<size_t>(-1);

  // The index of the first log line from `from` on that holds `text`.
  size_t wait_log(size_t from, const std::string& text, milliseconds within) {
    auto end = Clock::now() + within;
    while (true) {
      Phone* p = phone();
      if (p) {
        std::vector<LogLine> lines = p->log().lines(from);
        for (size_t k = 0; k < lines.size(); ++k) {
          if (lines[k].text.find(text) != std::string::npos) return from + k;
        }
      }
      if (Clock::now() >= end) return kNone;
      std::this_thread::sleep_for(milliseconds(100));
    }
  }

  std::string log_text(size_t index) {
    Phone* p = phone();
    if (!p) return "";
    std::vector<LogLine> lines = p->log().lines(index);
    return lines.empty() ? "" : lines.front().text.substr(0, lines.front().text.find('\n'));
  }

  // The text after `key` up to `end` in a log line.
  static std::string field(const std::string& line, const std::string& key, char end) {
    size_t at = line.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    return line.substr(at, line.find(end, at) - at);
  }

  // Volume down until the highlight is on item `index` of a menu of `count`
  // items, then volume up: the title the runner logs, "" when none.
  std::string blind_choose(int index, int count) {
    size_t mark = log_mark();
    bool there = false;
    for (int n = 0; n < 2 * count + 2 && !there; ++n) {
      size_t at = log_mark();
      step("press volumedown");
      size_t line = wait_log(at, "mmitest uishow select=", seconds(3));
      if (line == kNone) return "";
      there = field(log_text(line), "select=", '\n') == std::to_string(index);
    }
    if (!there) return "";
    mark = log_mark();
    step("press volumeup");
    size_t line = wait_log(mark, "mmitest select menu = <", seconds(5));
    return line == kNone ? "" : field(log_text(line), "select menu = <", '>');
  }

  // The items of the menu now shown, counted by moving the highlight
  // round it once.
  int blind_count() {
    std::vector<std::string> seen;
    for (int n = 0; n < 64; ++n) {
      size_t at = log_mark();
      step("press volumedown");
      size_t line = wait_log(at, "mmitest uishow select=", seconds(3));
      if (line == kNone) return 0;
      std::string v = field(log_text(line), "select=", '\n');
      if (std::find(seen.begin(), seen.end(), v) != seen.end()) return static_cast<int>(seen.size());
      seen.push_back(v);
    }
    return static_cast<int>(seen.size());
  }

  void blind_list(const std::string& root_row, int root_index) {
    size_t start = log_mark();
    std::string opened = blind_choose(root_index, 8);
    if (opened != root_row) {
      finding(root_row + ": the keys did not open it (the log named <" + opened + ">)");
      return;
    }
    if (wait_log(start, "mmitest uishow menu_change", seconds(5)) == kNone) {
      finding(root_row + ": no menu followed");
      return;
    }
    int count = blind_count();
    const std::string list_title = read_menu(c_).title;
    out_ << root_row << (list_title.empty() ? "" : " [" + list_title + "]") << ": " << count << " rows" << std::endl;
    for (int i = 0; i < count && !stopped_; ++i) {
      size_t mark = log_mark();
      std::string title = blind_choose(i, count);
      if (title.empty()) {
        finding(root_row + ": row " + std::to_string(i) + " did not open");
        return;
      }
      ++screens_;
      std::string where = root_row + " > " + row_key(title);
      const LeaveRule& rule = leave_rule(row_key(title));
      auto first_key = Clock::now() + kSettle;
      auto last_key = first_key;
      bool first = true, back = false, left_list = false;
      // What the screen shows, when the phone has a display to read.
      std::string screen_title;
      std::vector<std::string> seen;
      auto look = [&] {
        ShownMenu shown = read_menu(c_);
        if (!shown.title.empty() && shown.title != list_title && shown.title != root_title_) {
          screen_title = shown.title;
          seen = shown.texts;
        }
      };
      while (Clock::now() < first_key) {
        look();
        std::this_thread::sleep_for(kPoll);
      }
      while (Clock::now() - first_key <= seconds(rule.limit_s) + kGrace) {
        look();
        size_t done = wait_log(mark, "<" + title + "> consume time", milliseconds(0));
        if (done != kNone && wait_log(done, "mmitest uishow menu_change", milliseconds(0)) != kNone) {
          back = true;
          // A key pressed as the screen ended by itself acts on the list
          // a moment later: the root menu's line then follows.
          left_list = wait_log(done, "text_tp_rows=", milliseconds(800)) != kNone;
          break;
        }
        if (first || Clock::now() - last_key >= kRepress) {
          press_keys(rule, first);
          if (first) first_key = Clock::now();
          first = false;
          last_key = Clock::now();
        }
        std::this_thread::sleep_for(kPoll);
      }
      const double took = seconds_since(first_key);
      std::string stored;
      if (back && !left_list) {
        std::this_thread::sleep_for(kPoll);
        stored = stored_verdict(title);
      }
      report_left(where, screen_title, seen, rule, first, took, left_list, mark, stored);
      if (!back) {
        finding(where + ": the menu did not come back within " + std::to_string(rule.limit_s) +
                " s of the first key (" + rule.keys + ")");
        stopped_ = true;
        return;
      }
      if (!check_alive(where)) return;
      if (left_list) {
        if (blind_choose(root_index, 8) != root_row) {
          finding(root_row + ": cannot open the list again");
          stopped_ = true;
          return;
        }
      }
    }
    size_t mark = log_mark();
    step("press power");
    if (wait_log(mark, "text_tp_rows=", seconds(5)) == kNone) finding(root_row + ": power did not leave the list");
  }

  void blind_automatic_run(const std::string& root_row) {
    size_t mark = log_mark();
    std::string opened = blind_choose(0, 8);
    if (opened != root_row) {
      finding(root_row + ": the keys did not open it (the log named <" + opened + ">)");
      return;
    }
    // Each case as the run starts it ("Do, id=K" with the title it listed
    // as pmenu[K]); the summary after the last.
    auto end = Clock::now() + seconds(1200);
    std::string current;
    auto since = Clock::now(), last_key = Clock::now();
    bool pressed = false;
    size_t scanned = mark;
    while (!stopped_) {
      Phone* p = phone();
      if (!p) return;
      std::vector<LogLine> lines = p->log().lines(scanned);
      scanned += lines.size();
      for (const LogLine& l : lines) {
        std::string t = l.text;
        std::string k = field(t, "mmitest Do, id=", '\n');
        if (k.empty() && t.find("show_multi_test_result") != std::string::npos && current != "- 多项测试结果") {
          k = "summary";
        }
        if (k.empty()) continue;
        if (!current.empty()) {
          ++screens_;
          char took_text[32];
          std::snprintf(took_text, sizeof took_text, "%.1f s",
                        std::chrono::duration<double>(Clock::now() - since).count());
          out_ << root_row << " > " << row_key(current) << " || up " << took_text << std::endl;
          check_alive(root_row + " > " + row_key(current));
        }
        current = k == "summary" ? "- 多项测试结果" : case_title(mark, k);
        since = Clock::now();
        pressed = false;
      }
      if (wait_log(mark, "<" + root_row + "> consume time", milliseconds(0)) != kNone) {
        out_ << root_row << ": ended" << std::endl;
        return;
      }
      const LeaveRule& rule = leave_rule(row_key(current));
      if (!current.empty() && Clock::now() - since > seconds(rule.limit_s) + kSettle + kGrace) {
        finding(root_row + " > " + row_key(current) + ": still up " + std::to_string(rule.limit_s) + " s after it began");
        stopped_ = true;
        return;
      }
      if (Clock::now() >= end) {
        finding(root_row + ": the run did not end within 1200 s");
        return;
      }
      if (!current.empty() && Clock::now() - since >= milliseconds(800) &&
          (!pressed || Clock::now() - last_key >= kRepress)) {
        press_keys(rule, !pressed);
        pressed = true;
        last_key = Clock::now();
      }
      std::this_thread::sleep_for(kPoll);
    }
  }

  // The automatic run's title of case K, from its "pmenu[K].title=" line.
  std::string case_title(size_t from, const std::string& k) {
    size_t line = wait_log(from, "mmitest pmenu[" + k + "].title=", milliseconds(0));
    return line == kNone ? "case " + k : field(log_text(line), "].title=", '\n');
  }

  const WalkOptions& options_;
  std::ostream& out_;
  ScriptContext& c_;
  std::string root_title_;
  std::string last_error_;
  size_t log_seen_ = 0;
  int screens_ = 0;
  int findings_ = 0;
  bool stopped_ = false;
  bool had_file_[2] = {false, false};
};

}  // namespace

const LeaveRule& leave_rule(const std::string& title) {
  for (const LeaveRule& r : kRules) {
    if (title == r.title) return r;
  }
  return kRules[0];
}

int run_walk(const WalkOptions& options, std::ostream& out) {
  std::error_code ec;
  std::string pattern = options.script.state_root + "/walk-XXXXXX";
  std::vector<char> dir(pattern.begin(), pattern.end());
  dir.push_back('\0');
  if (mkdir(options.script.state_root.c_str(), 0755) != 0 && errno != EEXIST) {
    out << "walk: cannot make " << options.script.state_root << "\n";
    return 1;
  }
  if (!mkdtemp(dir.data())) {
    out << "walk: cannot make a state directory under " << options.script.state_root << "\n";
    return 1;
  }
  ScriptContext context(options.script, options.profile + ".walk", dir.data());
  std::string error;
  if (!context.select_profile(options.profile, &error)) {
    out << "walk: " << error << "\n";
    return 1;
  }
  out << "walk: profile " << options.profile << ", state " << dir.data() << std::endl;
  Walk walk(options, out, context);
  return walk.run() ? 0 : 1;
}

}  // namespace vphone
