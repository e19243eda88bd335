// The automatic run's own pace: the run on the default phone, every case of
// the automatic list enabled, a scripted operator answering each screen as
// soon as the screen takes an answer (the pass key; the key test's three
// keys; the gravity and accelerometer screens moved at once, as they take
// no keys). The wall time of the run, from its first screen to the file
// written after the summary, is divided by the sum of the waits the screens
// are designed to make (kScreenWaits below, each with the words of the
// screen's design that ask for it). A ratio near 1 means the program waits
// nowhere of its own accord; the goal is 1.02.
//
// A fixed sleep counts at its length. A time-out within which a worker
// notices that the answer has come (the screen waits for the worker before
// it returns) counts as long as the screen took beyond its fixed sleeps, up
// to the time-out: any of it is the design's. The time the screens spend in
// the phone's hardware (the modem, the camera module, the radios) is not a
// wait and is left in the program's share.
//
//   auto_run_bench [--state-root DIR]
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "profile.h"
#include "run_operator.h"

namespace {

using autorun::Answer;
using autorun::RunOperator;
using autorun::ScreenTime;
using std::chrono::milliseconds;

struct ScreenWait {
  const char* title;  // the screen, as the automatic list names it
  double seconds;     // its fixed sleeps on the path the operator takes
  double bound;       // a worker's time-out before it sees the answer, 0 when none
  const char* words;  // the design's words that ask for them
};

// The automatic list's screens in the order the run shows them; SD card,
// SIM, Bluetooth and WiFi are judged by their pre-tests at the summary.
const ScreenWait kScreenWaits[] = {
    {"- 屏幕", 2.5, 0, "five colours, each \"present it with gr_flip, and sleep 500 ms\""},
    {"- 触摸屏", 0, 1.0, "worker: \"Wait up to 1 s for the device to become readable\" before it sees the cleared flag"},
    {"- 多点触摸", 0, 1.0, "worker: \"wait up to 1 s for the panel (select)\" before it sees running cleared"},
    {"- 震动和背光", 2.5, 0, "five backlight levels, each \"sleep 500 ms\""},
    {"- LED指示灯", 0.01, 0.5, "\"start led_thread; sleep 10 ms\"; the worker's first step: \"Sleep 500 ms. If the running flag is no longer 1, end\""},
    {"- 按键", 1.0, 0, "after the last key: \"gr_flip, sleep 1 s, save_result\""},
    {"- 前置摄像头", 0, 0, "no wait: the preview runs until the answer"},
    {"- 前置辅摄像头", 0, 0, "no wait"},
    {"- 后置摄像头", 0, 0, "no wait"},
    {"- 后置辅摄像头", 0, 0, "no wait"},
    {"- 回环主路测试", 0.005, 0, "\"at_cmd_audio_loop(0, 0, 0, 0, 0, 0); sleep 5 ms\""},
    {"- 回环辅路测试", 0.005, 0, "the same as the main path: \"sleep 5 ms\""},
    {"- 听筒", 0, 0, "no wait: the worker waits on the semaphore the answer posts"},
    {"- 充电", 2.11, 0, "\"wait 10 ms\" before the button wait; phase 1 \"Then wait 100 ms\"; "
                     "platform charger: \"queue the pass key, ... present, wait 2 s, end\" (joined)"},
    {"- EMMC", 2.0, 0, "\"Present, wait 2 s, close the open descriptors, store the result\""},
    {"- 耳机", 0, 0.5, "worker: \"wait at most 500 ms for the button device\" before it sees the run flag cleared"},
    {"- 收音机", 1.0, 0, "verdict: \"Present, sleep 1 second, queue the pass key\" (the entry's \"sleep 500 ms\" passes beside the radio's work)"},
    {"- 实时时钟", 1.0, 0, "\"Present, wait 1 s, store the result\", after the three changes of the seconds "
                       "counter (2 to 3 s, taken from its \"time_use time is\" line)"},
    {"- 陀螺仪校准", 5.0, 0, "\"start the display thread, sleep 4 seconds\"; the result: \"Present, sleep 1 second\""},
    {"- 加速度传感器校准", 5.0, 0, "the same: \"sleep 4 seconds\", then \"sleep 1 second\""},
    {"- 距离传感器自动校准", 5.0, 0, "the same: \"sleep 4 seconds\", then \"sleep 1 second\""},
    {"- 光距离传感器", 0, 1.0, "worker: \"wait at most 1 second for either opened device\" before it sees the flag"},
    {"- 重力传感器", 2.48, 0, "\"After any event of these two types ... it sleeps 80 ms\" (six events); "
                         "\"the worker sleeps 2 seconds and then sets RESULT_PASS\""},
    {"- 加速度传感器", 0.006, 0, "\"Sleep 2 ms\" per pass of the loop (three events)"},
    {"- 磁传感器", 0, 1.0, "msensor_thread: \"While no reference has been taken yet: sleep 1 second\""},
    {"- 压力传感器", 1.0, 0, "the default reading passes at once: \"queue the pass key ... present, sleep 1 second and end\""},
    {"- GPS定位", 4.01, 0, "gpsOpen: \"Sleep 1 s\"; \"start processThread_show, wait 10 ms\"; the worker "
                      "after the answer: \"sleep 1 s\" and \"sleep 2 s and end\" (joined)"},
};
constexpr double kSummaryWait = 1.0;  // "Wait one second. Close WiFi"
const char* kSummaryWords = "summary: \"5. Wait one second. Close WiFi (wifiClose)\"";

const ScreenWait* screen_wait(const std::string& title) {
  for (const ScreenWait& w : kScreenWaits) {
    if (title == w.title) return &w;
  }
  return nullptr;
}

// The gravity and accelerometer screens take no keys: the operator moves
// the phone as soon as the screen reads its sensor.
void move_phone(vphone::Phone& phone, RunOperator& op, const std::string& title) {
  std::vector<const char*> readings;
  if (title == "- 重力传感器") {
    // Each axis spans 10 m/s² and ends outside -3..3, so no mark is delayed.
    readings = {"5,5,-5", "-5,-5,5"};
  } else if (title == "- 加速度传感器") {
    readings = {"9.5,9.5,9.5"};
  } else {
    return;
  }
  if (!op.peek_log("OK, dev fd", milliseconds(5000))) return;
  std::string error;
  for (const char* r : readings) phone.state().set("sensor.accel", r, &error);
}

double rtc_busy_seconds(vphone::Phone& phone, size_t from) {
  for (const vphone::LogLine& line : phone.log().lines(from)) {
    const char* at = std::strstr(line.text.c_str(), "test_rtc_start: time_use time is ");
    if (at != nullptr) return std::atof(at + std::strlen("test_rtc_start: time_use time is ")) / 1e6;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string state_root = BENCH_STATE_ROOT;
  if (argc == 3 && std::strcmp(argv[1], "--state-root") == 0) {
    state_root = argv[2];
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: auto_run_bench [--state-root DIR]\n");
    return 2;
  }
  vphone::Profile profile;
  std::string error;
  if (!vphone::load_profile("default", &profile, &error)) {
    std::fprintf(stderr, "auto_run_bench: %s\n", error.c_str());
    return 1;
  }
  vphone::PhoneOptions options;
  options.state_dir = state_root + "/auto_run";
  options.fresh = true;
  options.bin_dir = VPHONE_BIN_DIR;
  vphone::Phone phone(profile, options);
  if (!phone.start(&error)) {
    std::fprintf(stderr, "auto_run_bench: the phone did not start: %s\n", error.c_str());
    return 1;
  }
  RunOperator op(phone);
  op.set_screen_hook([&](const std::string& title) { move_phone(phone, op, title); });
  if (!op.start_run(milliseconds(30000))) {
    std::fprintf(stderr, "auto_run_bench: the run did not start\n%s", op.log_tail(12).c_str());
    return 1;
  }
  size_t run_start = op.position();
  std::vector<ScreenTime> times;
  if (!op.answer_run([](const std::string&) { return Answer::kPass; }, false,
                     milliseconds(30000), &times)) {
    std::fprintf(stderr, "auto_run_bench: the run stalled\n%s", op.log_tail(20).c_str());
    return 1;
  }

  // The run's wall time by the log's clock: from its first screen to the
  // file written after the summary.
  std::vector<vphone::LogLine> lines = phone.log().lines(run_start);
  const vphone::LogLine* first = nullptr;
  const vphone::LogLine* last_screen = nullptr;
  const vphone::LogLine* written = nullptr;
  for (const vphone::LogLine& line : lines) {
    if (first == nullptr && line.text.find("auto_all_test: mmitest Do, id=") != std::string::npos) first = &line;
    if (line.text.find("auto_all_test: mmitest select menu = <") != std::string::npos) last_screen = &line;
    if (line.text.find("/productinfo/wholephonetest.txt pcba_phone =") != std::string::npos) written = &line;
  }
  if (first == nullptr || last_screen == nullptr || written == nullptr) {
    std::fprintf(stderr, "auto_run_bench: the run's lines are missing\n");
    return 1;
  }

  std::printf("auto_run_bench: the automatic run on the default phone, every screen answered at once\n");
  std::printf("  %-26s %9s %9s  %s\n", "screen", "measured", "designed", "the design's words");
  double mandated = 0;
  double beyond = 0;  // the screens' time past their designed waits
  double rtc_busy = rtc_busy_seconds(phone, run_start);
  for (const ScreenTime& t : times) {
    const ScreenWait* w = screen_wait(t.title);
    double seconds = w != nullptr ? w->seconds : 0;
    if (t.title == "- 实时时钟") seconds += rtc_busy;
    if (w != nullptr && w->bound > 0) seconds += std::clamp(t.seconds - seconds, 0.0, w->bound);
    mandated += seconds;
    if (t.seconds > seconds) beyond += t.seconds - seconds;
    std::printf("  %-26s %8.2fs %8.2fs  %s\n", t.title.c_str(), t.seconds, seconds,
                w != nullptr ? w->words : "(not in the table)");
  }
  double summary = autorun::seconds_between(*last_screen, *written);
  mandated += kSummaryWait;
  if (summary > kSummaryWait) beyond += summary - kSummaryWait;
  std::printf("  %-26s %8.2fs %8.2fs  %s\n", "pre-tests and summary", summary, kSummaryWait, kSummaryWords);
  double wall = autorun::seconds_between(*first, *written);
  double ratio = wall / mandated;
  std::printf("auto_run_bench: %zu screens, wall %.2f s, designed waits %.2f s: ratio %.3f (goal 1.02)\n",
              times.size(), wall, mandated, ratio);
  std::printf("auto_run_bench: screens past their designed waits: %.2f s in all (a time-out counted at its "
              "bound is not in it)\n",
              beyond);
  return 0;
}
