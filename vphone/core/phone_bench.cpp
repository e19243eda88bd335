// The virtual phone's own speed, on the default phone running the program:
//
//   start -> menu   from Phone::start() to the first presented frame that
//                   shows the root menu's title, over 20 fresh boots; the
//                   frames presented before it are counted too. A fresh
//                   phone's first start also creates and flushes its result
//                   files; a second row times 20 starts of a phone that
//                   has them (every start but the first). Each row also
//                   gives the program's ADF set-up from its log (the line
//                   with the device count to the screen geometry after it).
//   key -> frame    from a volume-down press handed to the input device
//                   to the frame the display model is given for it (the
//                   post or pan, whose time the display model takes in
//                   the ioctl), over 200 presses on the root menu spaced
//                   past the program's 200 ms key debounce; median, p95.
//   idle wake-ups   context switches of vphone's threads (voluntary and
//                   not, from /proc/PID/task/*/status) over 10 s of a
//                   `vphone run` nobody uses, per second.
//
// Each row prints its figure and its goal. It is a measurement, never a
// test: nothing here fails on a slow machine.
//
//   phone_bench [start|key|idle]...   (all three when none is named)
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "display_device.h"
#include "evdev.h"
#include "input_codes.h"
#include "log_daemon.h"
#include "phone.h"
#include "screen_text.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr const char* kRootTitle = "工厂测试模式";

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

bool shows(const vphone::PresentedFrame& frame, const char* text) {
  const vphone::ScreenReader* reader = vphone::ScreenReader::builtin();
  if (!reader || frame.blank || frame.width == 0) return false;
  for (const vphone::TextRun& run : reader->read(frame.image())) {
    if (run.text.find(text) != std::string::npos) return true;
  }
  return false;
}

std::string temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "phone-bench-XXXXXX").string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  return mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

struct BenchPhone {
  std::string dir = temp_dir();
  std::unique_ptr<vphone::Phone> phone;
  bool make(const vphone::Profile& profile, bool fresh = true) {
    phone.reset();
    vphone::PhoneOptions options;
    options.state_dir = dir;
    options.fresh = fresh;
    options.bin_dir = VPHONE_BIN_DIR;
    phone = std::make_unique<vphone::Phone>(profile, options);
    return !dir.empty();
  }
  ~BenchPhone() {
    phone.reset();
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

// Waits up to `limit` for a frame showing the root menu; its time, or a
// default time point when none came.
Clock::time_point wait_root_menu(vphone::FrameLog& log, Clock::duration limit, int* frames_before) {
  const auto deadline = Clock::now() + limit;
  for (size_t i = 0;; ++i) {
    std::shared_ptr<const vphone::PresentedFrame> frame = log.at(i, deadline);
    if (!frame) return {};
    if (shows(*frame, kRootTitle)) return frame->time;
    if (frame->width > 0 && frames_before) ++*frames_before;
  }
}

// The program's ADF set-up as its log shows it: from the line with the
// device count to the first line after the buffers (the screen geometry);
// -1 when the log lacks either.
double adf_setup_ms(vphone::Phone& phone) {
  double from = -1;
  for (const vphone::LogLine& line : phone.log().lines()) {
    const double t = static_cast<double>(line.sec) * 1e3 + line.nsec / 1e6;
    if (line.text.find("adf_ui_init n_dev_ids") != std::string::npos) from = t;
    if (from >= 0 && line.text.find("mmitest fb_w=") != std::string::npos) return t - from;
  }
  return -1;
}

// One timed start of `bench`'s phone; false when it could not be timed.
bool time_start(BenchPhone& bench, const vphone::Profile& profile, bool fresh, double* ms_to_menu, int* before,
                int* raced, int* failed, std::vector<double>* adf) {
  std::string error;
  if (!bench.make(profile, fresh) || !bench.phone->prepare(&error)) {
    std::fprintf(stderr, "phone_bench: %s\n", error.c_str());
    return false;
  }
  const auto t0 = Clock::now();
  if (!bench.phone->start(&error)) {
    std::fprintf(stderr, "phone_bench: the phone did not start: %s\n", error.c_str());
    return false;
  }
  auto* display = bench.phone->find_device<vphone::Display>();
  if (!display) return false;
  std::shared_ptr<vphone::FrameLog> log = display->screen().record();
  // A frame already shown when recording began carries the time of the
  // recording, not of its post: that boot cannot be timed.
  if (log->at(0, Clock::now())->width > 0) {
    ++*raced;
    return true;
  }
  const auto menu = wait_root_menu(*log, 15s, before);
  if (menu == Clock::time_point{}) {
    ++*failed;
    return true;
  }
  *ms_to_menu = ms(menu - t0);
  const double setup = adf_setup_ms(*bench.phone);
  if (setup >= 0) adf->push_back(setup);
  return true;
}

void bench_start(const vphone::Profile& profile) {
  constexpr int kBoots = 20;
  for (bool fresh : {true, false}) {
    std::vector<double> times, adf;
    int raced = 0, failed = 0, extra_frames = 0;
    BenchPhone kept;  // the phone started again and again
    if (!fresh) {
      double ignored = -1;
      int before = 0;
      if (!time_start(kept, profile, true, &ignored, &before, &raced, &failed, &adf)) return;
      adf.clear();
      raced = failed = 0;
    }
    for (int boot = 0; boot < kBoots; ++boot) {
      BenchPhone one;
      BenchPhone& bench = fresh ? one : kept;
      double t = -1;
      int before = 0;
      if (!time_start(bench, profile, fresh, &t, &before, &raced, &failed, &adf)) return;
      if (t < 0) continue;
      extra_frames += before;
      times.push_back(t);
    }
    const char* row = fresh ? "start -> first root-menu frame" : "  the same, result files already there";
    std::printf("%-44s median %7.1f ms  p95 %7.1f ms  max %7.1f ms   goal: <= 100 ms under load\n", row,
                percentile(times, 0.5), percentile(times, 0.95), percentile(times, 1.0));
    std::printf("%-44s %d frames over %zu boots (%d not timed: %d shown before recording, %d no menu)\n",
                "  frames presented before the menu", extra_frames, times.size(), raced + failed, raced, failed);
    std::printf("%-44s median %7.1f ms  p95 %7.1f ms\n", "  of it the program's ADF set-up (its log)",
                percentile(adf, 0.5), percentile(adf, 0.95));
  }
}

void bench_key(const vphone::Profile& profile) {
  constexpr int kPresses = 200;
  constexpr auto kSpacing = 230ms;  // past the program's 200 ms debounce
  constexpr auto kHeld = 60ms;
  BenchPhone bench;
  std::string error;
  if (!bench.make(profile) || !bench.phone->start(&error)) {
    std::fprintf(stderr, "phone_bench: the phone did not start: %s\n", error.c_str());
    return;
  }
  auto* display = bench.phone->find_device<vphone::Display>();
  auto* inputs = bench.phone->find_device<vphone::InputDevices>();
  const int code = vphone::input_code(vphone::InputCodeKind::kKey, "volumedown");
  if (!display || !inputs) return;
  std::shared_ptr<vphone::FrameLog> log = display->screen().record();
  if (wait_root_menu(*log, 15s, nullptr) == Clock::time_point{}) {
    std::fprintf(stderr, "phone_bench: the root menu did not come\n");
    return;
  }
  std::this_thread::sleep_for(300ms);
  std::vector<double> latency;
  int missed = 0;
  for (int i = 0; i < kPresses; ++i) {
    log->drop_all_but_newest();
    const auto pressed = Clock::now();
    inputs->key(code, 1);
    std::shared_ptr<const vphone::PresentedFrame> frame = log->at(1, pressed + 2s);
    std::this_thread::sleep_until(pressed + kHeld);
    inputs->key(code, 0);
    if (frame) {
      latency.push_back(ms(frame->time - pressed));
    } else {
      ++missed;
    }
    std::this_thread::sleep_until(pressed + kSpacing);
  }
  std::printf("%-44s median %7.2f ms  p95 %7.2f ms   goal: median <= 2 ms, p95 <= 4 ms under load\n",
              "key press -> frame presented (menu move)", percentile(latency, 0.5), percentile(latency, 0.95));
  if (missed) std::printf("  %d of %d presses presented no frame within 2 s\n", missed, kPresses);
}

// Context switches of every thread of `pid`.
long context_switches(pid_t pid) {
  long total = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return -1;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream status(tasks + "/" + e->d_name + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        total += std::atol(line.c_str() + line.find(':') + 1);
      }
    }
  }
  closedir(dir);
  return total;
}

void bench_idle() {
  const std::string dir = temp_dir();
  const std::string vphone = std::string(VPHONE_BIN_DIR) + "/vphone";
  const std::string out = dir + ".out";
  std::vector<std::string> args = {vphone, "run", "--profile", "default", "--state", dir, "--fresh", "--port", "0"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, out.c_str(), O_WRONLY | O_APPEND, 0644);
  pid_t pid = -1;
  if (posix_spawn(&pid, vphone.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "phone_bench: cannot run %s\n", vphone.c_str());
    return;
  }
  posix_spawn_file_actions_destroy(&actions);
  // Settled: the program sits in its root menu with nothing to do.
  std::this_thread::sleep_for(4s);
  const long before = context_switches(pid);
  std::this_thread::sleep_for(10s);
  const long after = context_switches(pid);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::remove(out, ec);
  if (before < 0 || after < 0) {
    std::fprintf(stderr, "phone_bench: vphone ended early\n");
    return;
  }
  std::printf("%-44s %7.1f per second   goal: <= 1 per second\n", "vphone wake-ups while nobody uses the phone",
              static_cast<double>(after - before) / 10.0);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> rows(argv + 1, argv + argc);
  if (rows.empty()) rows = {"start", "key", "idle"};
  vphone::Profile profile;
  std::string error;
  if (!vphone::load_profile("default", &profile, &error)) {
    std::fprintf(stderr, "phone_bench: %s\n", error.c_str());
    return 1;
  }
  for (const std::string& row : rows) {
    if (row == "start") bench_start(profile);
    else if (row == "key") bench_key(profile);
    else if (row == "idle") bench_idle();
    else std::fprintf(stderr, "phone_bench: no row %s (start, key, idle)\n", row.c_str());
    std::fflush(stdout);
  }
  return 0;
}
