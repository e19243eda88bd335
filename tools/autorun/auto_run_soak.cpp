// The automatic run killed at random moments: each trial starts a fresh
// phone, starts the automatic run and answers its screens at random (pass,
// fail, volume up; retest or return on the summary), run after run, and
// kills the program with SIGKILL at a random moment. Then both result files
// must be 256 bytes of valid records, and the next start must read them: a
// run ended at once with volume up writes the whole-phone file back from
// the table it loaded, byte for byte.
//
//   auto_run_soak [--trials N] [--seed S] [--window SECONDS] [--state-root DIR]
//
// Prints one line per trial and the figures at the end; exit status 0 when
// every trial passed.
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>

#include "profile.h"
#include "run_operator.h"

namespace {

using autorun::Answer;
using autorun::Clock;
using autorun::RunOperator;
using std::chrono::milliseconds;

constexpr const char* kPhoneFile = "/productinfo/wholephonetest.txt";
constexpr const char* kBoardFile = "/productinfo/PCBAtest.txt";
constexpr size_t kResultFileSize = 256;
constexpr milliseconds kBoot{20000};
constexpr milliseconds kStall{15000};

struct Options {
  int trials = 100;
  unsigned seed = 0;
  bool seed_given = false;
  int window_ms = 10000;
  std::string state_root = SOAK_STATE_ROOT;
};

bool read_file(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Empty when the file is a result file as the program's decoder sees it;
// else what is wrong.
std::string check_result_file(const std::string& host_path) {
  std::string bytes;
  if (!read_file(host_path, &bytes)) return host_path + " is missing";
  if (bytes.size() != kResultFileSize) {
    return host_path + " holds " + std::to_string(bytes.size()) + " bytes";
  }
  std::string command = std::string(FTRESULT_PATH) + " show '" + host_path + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "ftresult did not start";
  std::string output;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  int status = pclose(pipe);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "ftresult: " + output;
  return {};
}

bool parse_options(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return false;
    std::string v = argv[++i];
    if (a == "--trials") {
      o->trials = std::atoi(v.c_str());
    } else if (a == "--seed") {
      o->seed = static_cast<unsigned>(std::strtoul(v.c_str(), nullptr, 10));
      o->seed_given = true;
    } else if (a == "--window") {
      o->window_ms = static_cast<int>(std::atof(v.c_str()) * 1000);
    } else if (a == "--state-root") {
      o->state_root = v;
    } else {
      return false;
    }
  }
  return o->trials > 0 && o->window_ms > 0;
}

struct Trial {
  int kill_ms = 0;
  int writes = 0;       // whole-phone file writes before the kill
  std::string problem;  // empty when the trial passed
};

Trial run_trial(const Options& options, std::mt19937& random, int number) {
  Trial t;
  vphone::Profile profile;
  std::string error;
  if (!vphone::load_profile(AUTORUN_DIR "/soak.toml", &profile, &error)) {
    t.problem = "profile: " + error;
    return t;
  }
  vphone::PhoneOptions phone_options;
  phone_options.state_dir = options.state_root + "/trial";
  phone_options.fresh = true;
  phone_options.bin_dir = VPHONE_BIN_DIR;
  vphone::Phone phone(profile, phone_options);
  if (!phone.start(&error)) {
    t.problem = "the phone did not start: " + error;
    return t;
  }

  t.kill_ms = std::uniform_int_distribution<int>(0, options.window_ms)(random);
  RunOperator op(phone);
  op.set_deadline(Clock::now() + milliseconds(t.kill_ms));
  auto choose = [&random](const std::string&) {
    switch (std::uniform_int_distribution<int>(0, 2)(random)) {
      case 0: return Answer::kPass;
      case 1: return Answer::kFail;
      default: return Answer::kVolumeUp;
    }
  };
  while (op.start_run(kBoot)) {
    bool retest = std::uniform_int_distribution<int>(0, 1)(random) == 1;
    if (!op.answer_run(choose, retest, kStall)) break;
    ++t.writes;
  }
  if (!op.past_deadline()) {
    t.problem = "the run stalled before the kill\n" + op.log_tail(12);
    return t;
  }

  // The kill: the program and everything in its sandbox get SIGKILL, and
  // the program is started again on the same phone.
  int boots = phone.boot_count();
  size_t next_boot = phone.log().size();
  phone.restart("");
  if (!phone.wait_boot_count(boots + 1, kBoot)) {
    t.problem = "the phone did not start again";
    return t;
  }
  // The next start reads the files (and creates them when the kill came
  // before the killed start had made them): the files are judged once it
  // has reached the run, so a file the kill damaged and the start kept
  // fails, and one that was never made does not.
  RunOperator next(phone);
  next.start_at(next_boot);
  if (!next.start_run(kBoot)) {
    t.problem = "the run after the restart stalled\n" + next.log_tail(12);
    return t;
  }
  for (const char* file : {kBoardFile, kPhoneFile}) {
    std::string why = check_result_file(phone.host_path(file));
    if (!why.empty()) {
      t.problem = "after the kill: " + why;
      return t;
    }
  }
  std::string before;
  read_file(phone.host_path(kPhoneFile), &before);

  // The next start read the file: the run ended at once writes it back.
  if (!next.answer_run([](const std::string&) { return Answer::kVolumeUp; }, false, kStall)) {
    t.problem = "the run after the restart stalled\n" + next.log_tail(12);
    return t;
  }
  std::string after;
  read_file(phone.host_path(kPhoneFile), &after);
  if (after != before) t.problem = "the file written after the restart differs from the one read";
  (void)number;
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: auto_run_soak [--trials N] [--seed S] [--window SECONDS] [--state-root DIR]\n");
    return 2;
  }
  if (!options.seed_given) options.seed = std::random_device{}();
  std::mt19937 random(options.seed);
  mkdir(options.state_root.c_str(), 0755);
  std::printf("auto_run_soak: %d trials, seed %u, kills within %.1f s of the run's start\n",
              options.trials, options.seed, options.window_ms / 1000.0);
  int failed = 0;
  int writes = 0;
  int killed_idle = 0;
  for (int i = 1; i <= options.trials; ++i) {
    Trial t = run_trial(options, random, i);
    writes += t.writes;
    if (t.writes == 0) ++killed_idle;
    std::printf("trial %d: killed after %d ms, %d whole-phone writes before: %s\n", i, t.kill_ms,
                t.writes, t.problem.empty() ? "ok" : t.problem.c_str());
    std::fflush(stdout);
    if (!t.problem.empty()) ++failed;
  }
  std::printf("auto_run_soak: %d trials, %d passed, %d failed; %d runs completed before the kills, "
              "%d trials killed in their first run\n",
              options.trials, options.trials - failed, failed, writes, killed_idle);
  return failed == 0 ? 0 : 1;
}
