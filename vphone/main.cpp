// vphone: the virtual phone.
//
//   vphone run [--profile NAME|PATH] [--state DIR] [--fresh] [--port N] [--adb-port N] [--arm DIR]
//       starts a phone and keeps it up until Ctrl-C, printing its log,
//       serving its viewer on http://127.0.0.1:N/ (8080 by default) and its
//       debug bridge on 127.0.0.1 (5555 when free);
//   vphone script [--keep] [--state-root DIR] [--phone PROFILE] [--report DIR] [--arm DIR] FILE...
//       runs scenario scripts, each against a fresh phone (--report: a
//       JUnit XML file and an HTML page of the run in DIR);
//   vphone tour [--profile NAME|PATH] [--out DIR] [--only ROW]...
//       writes a gallery of every menu and screen of a fresh phone;
//   vphone walk [--profile NAME|PATH] [--state-root DIR] [--keep] [--root ROW]...
//       drives a fresh phone through every screen an operator reaches and
//       judges that none crashes, hangs or spoils the result files.
// --arm DIR runs the phone's own build instead of the workstation's: the
// 32-bit ARM program, preload and hardware modules of the cross build's
// bin directory DIR (build-arm/bin), under qemu-arm.
#include <getopt.h>
#include <malloc.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "adb_server.h"
#include "log_daemon.h"
#include "phone.h"
#include "phone_slot.h"
#include "script.h"
#include "tour.h"
#include "walk.h"
#include "viewer_server.h"

namespace fs = std::filesystem;

namespace {

const char kUsage[] =
    "usage: vphone run [--profile NAME|PATH] [--state DIR] [--fresh] [--port N] [--adb-port N] [--arm DIR]\n"
    "       vphone script [--keep] [--state-root DIR] [--phone PROFILE] [--report DIR] [--arm DIR] FILE...\n"
    "       vphone tour [--profile NAME|PATH] [--out DIR] [--only ROW]...\n"
    "       vphone walk [--profile NAME|PATH] [--state-root DIR] [--keep] [--root ROW]...\n"
    "       vphone --help\n"
    "  run      start a phone and serve its viewer on 127.0.0.1 until Ctrl-C\n"
    "           (--port 0 takes a free port) and its debug bridge on\n"
    "           127.0.0.1 (--adb-port N; 5555 when free, 0 takes a free port)\n"
    "  script   run scenario scripts, each against a fresh phone; --report DIR\n"
    "           writes DIR/junit.xml and DIR/index.html\n"
    "  --arm DIR  run the cross build's ARM program from DIR under qemu-arm\n"
    "  tour     walk every menu and screen of a fresh phone and write a gallery\n"
    "           of screenshots, DIR/index.html (DIR: build/tour) (--only: that root\n"
    "           row, a second --only: that row of its menu)\n"
    "  walk     leave every screen of every list and the automatic run with its\n"
    "           key; a crash, a restart, a screen that keeps the menu away past\n"
    "           its limit or an unsound result file is a finding (exit status 1)\n"
    "           (--root: only those root rows, in that order)\n"
    "exit status: 0 success (every script passed), 1 a failure, 2 a usage error\n";

int usage_error(const std::string& message) {
  std::fprintf(stderr, "vphone: %s\n%s", message.c_str(), kUsage);
  return 2;
}

// getopt_long over a command's arguments (argv[0] is the command). Calls
// on_option(code, value) for each option; returns -1 when all were read,
// 0 after --help (printed), 2 after a usage error (printed).
template <typename OnOption>
int parse_options(int argc, char** argv, const char* shorts, const option* longs, OnOption on_option) {
  optind = 1;
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, shorts, longs, nullptr)) != -1) {
    if (c == 'h') {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (c == '?' || c == ':') {
      std::string name = argv[optind - 1];
      if (c == ':') return usage_error(name + " needs a value");
      if (optopt != 0 && name.rfind("--", 0) != 0) name = std::string("-") + static_cast<char>(optopt);
      return usage_error("unknown option " + name);
    }
    std::string problem = on_option(c, optarg ? optarg : "");
    if (!problem.empty()) return usage_error(problem);
  }
  return -1;
}

std::string bin_dir() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = '\0';
  return fs::path(buf).parent_path().string();
}

// A cross build's bin directory for --arm: it must hold the program.
bool arm_build_ok(const std::string& dir) {
  if (fs::exists(fs::path(dir) / "factorytest")) return true;
  std::fprintf(stderr, "vphone: no ARM build in %s (make arm builds it)\n", dir.c_str());
  return false;
}

// The exit status of `vphone script --arm` without an ARM build: ctest's
// "skipped".
constexpr int kSkipped = 77;


// Written by the stop signals' handler (a write is safe in a handler);
// the main thread sleeps in a read of it.
int g_stop_fd = -1;
void on_signal(int) {
  const int saved = errno;
  const uint64_t one = 1;
  (void)!write(g_stop_fd, &one, sizeof one);
  errno = saved;
}

int run_phone(int argc, char** argv) {
  std::string profile_name = "default";
  std::string state_dir;
  bool fresh = false;
  int port = 8080;
  int adb_port = 5555;
  bool adb_port_given = false;
  std::string arm_bin_dir;
  static const option kOptions[] = {
      {"profile", required_argument, nullptr, 'p'}, {"state", required_argument, nullptr, 's'},
      {"fresh", no_argument, nullptr, 'f'},         {"port", required_argument, nullptr, 'P'},
      {"arm", required_argument, nullptr, 'a'},     {"help", no_argument, nullptr, 'h'},
      {"adb-port", required_argument, nullptr, 'A'}, {nullptr, 0, nullptr, 0},
  };
  int rc = parse_options(argc, argv, "+:h", kOptions, [&](int c, const std::string& value) -> std::string {
    if (c == 'a') arm_bin_dir = value;
    if (c == 'p') profile_name = value;
    if (c == 's') state_dir = value;
    if (c == 'f') fresh = true;
    if (c == 'P') {
      char* end = nullptr;
      errno = 0;
      long v = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || errno != 0 || *end != '\0' || v < 0 || v > 65535) {
        return "bad value for --port: \"" + value + "\" (a port number 0..65535)";
      }
      port = static_cast<int>(v);
    }
    if (c == 'A') {
      char* end = nullptr;
      errno = 0;
      long v = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || errno != 0 || *end != '\0' || v < 0 || v > 65535) {
        return "bad value for --adb-port: \"" + value + "\" (a port number 0..65535)";
      }
      adb_port = static_cast<int>(v);
      adb_port_given = true;
    }
    return "";
  });
  if (rc >= 0) return rc;
  if (optind < argc) return usage_error(std::string("run takes no argument ") + argv[optind]);
  if (!arm_bin_dir.empty() && !arm_build_ok(arm_bin_dir)) return 1;
  vphone::Profile profile;
  std::string error;
  if (!vphone::load_profile(profile_name, &profile, &error)) {
    std::fprintf(stderr, "vphone: %s\n", error.c_str());
    return 1;
  }
  if (state_dir.empty()) state_dir = fs::path(bin_dir()).parent_path() / "state" / profile.name;

  vphone::PhoneOptions options;
  options.state_dir = state_dir;
  options.fresh = fresh;
  options.echo_program_output = true;
  options.arm_bin_dir = arm_bin_dir;
  vphone::PhoneSlot slot(profile, options);

  g_stop_fd = eventfd(0, EFD_CLOEXEC);
  if (g_stop_fd < 0) {
    std::fprintf(stderr, "vphone: cannot make an eventfd: %s\n", std::strerror(errno));
    return 1;
  }
  struct sigaction sa{};
  sa.sa_handler = on_signal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);

  vphone::ViewerOptions viewer_options;
  viewer_options.port = port;
  viewer_options.ftresult = bin_dir() + "/ftresult";
  vphone::ViewerServer viewer(slot, viewer_options);
  if (!viewer.start(&error)) {
    std::fprintf(stderr, "vphone: %s\n", error.c_str());
    return 1;
  }

  // The debug bridge takes the running user's own client key only.
  vphone::AdbOptions adb_options;
  adb_options.port = adb_port;
  adb_options.port_required = adb_port_given;
  const char* home = getenv("HOME");
  adb_options.key_file = std::string(home && *home ? home : ".") + "/.android/adbkey.pub";
  adb_options.sync_helper = bin_dir() + "/vphone-adb-sync";
  adb_options.report = [](const std::string& line) { std::fprintf(stderr, "vphone: %s\n", line.c_str()); };
  vphone::AdbServer adb(slot, adb_options);
  if (!adb.start(&error)) {
    std::fprintf(stderr, "vphone: %s\n", error.c_str());
    return 1;
  }

  // Each phone (a power cycle makes a new one) prints its log and is
  // shown by the viewer.
  int log_printer = 0;
  slot.on_created = [&](vphone::Phone& phone) {
    log_printer = phone.log().subscribe([](const vphone::LogLine& line) {
      std::fputs(vphone::format_threadtime(line).c_str(), stdout);
      std::fflush(stdout);
    });
  };
  slot.on_started = [&](vphone::Phone& phone) { viewer.follow(&phone); };
  slot.on_stopping = [&](vphone::Phone& phone) {
    viewer.follow(nullptr);
    phone.log().unsubscribe(log_printer);
  };
  if (!slot.start(&error)) {
    std::fprintf(stderr, "vphone: the phone did not start: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr, "vphone: phone \"%s\" running, state in %s; Ctrl-C stops it\n", profile.name.c_str(),
               state_dir.c_str());
  std::fprintf(stderr, "vphone: viewer at %s\n", viewer.url().c_str());
  std::fprintf(stderr, "vphone: adb at 127.0.0.1:%d\n", adb.port());
  // Any thread may take the signal (the viewer's and the phone's threads
  // do not block it); whichever takes it wakes this read.
  uint64_t stops = 0;
  while (read(g_stop_fd, &stops, sizeof stops) < 0 && errno == EINTR) {
  }
  std::fprintf(stderr, "vphone: stopping\n");
  adb.stop();
  viewer.stop();
  slot.stop();
  return 0;
}

int run_script(int argc, char** argv) {
  vphone::ScriptOptions options;
  options.bin_dir = bin_dir();
  static const option kOptions[] = {
      {"keep", no_argument, nullptr, 'k'},         {"state-root", required_argument, nullptr, 's'},
      {"phone", required_argument, nullptr, 'p'},  {"report", required_argument, nullptr, 'r'},
      {"arm", required_argument, nullptr, 'a'},    {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  int rc = parse_options(argc, argv, ":h", kOptions, [&](int c, const std::string& value) -> std::string {
    if (c == 'k') options.keep_state = true;
    if (c == 'a') options.arm_bin_dir = value;
    if (c == 's') options.state_root = value;
    if (c == 'p') options.phone_profile = value;
    if (c == 'r') {
      if (value.empty()) return "--report needs a directory";
      options.report_dir = value;
    }
    return "";
  });
  if (rc >= 0) return rc;
  std::vector<std::string> files(argv + optind, argv + argc);
  if (files.empty()) return usage_error("script needs at least one FILE");
  if (!options.arm_bin_dir.empty() && !arm_build_ok(options.arm_bin_dir)) return kSkipped;
  if (options.state_root.empty()) {
    const char* tmp = getenv("TMPDIR");
    options.state_root = std::string(tmp && *tmp ? tmp : "/tmp") + "/vphone-scenarios";
  }
  return vphone::run_scripts(files, options, std::cout) == 0 ? 0 : 1;
}

int run_gallery(int argc, char** argv) {
  vphone::TourOptions options;
  options.script.bin_dir = bin_dir();
  static const option kOptions[] = {
      {"profile", required_argument, nullptr, 'p'}, {"out", required_argument, nullptr, 'o'},
      {"only", required_argument, nullptr, 'r'},    {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  int rc = parse_options(argc, argv, "+:h", kOptions, [&](int c, const std::string& value) -> std::string {
    if (c == 'p') options.profile = value;
    if (c == 'o') options.out_dir = value;
    if (c == 'r') options.only.push_back(value);
    return "";
  });
  if (rc >= 0) return rc;
  if (optind < argc) return usage_error(std::string("tour takes no argument ") + argv[optind]);
  if (options.out_dir.empty()) options.out_dir = (fs::path(bin_dir()).parent_path() / "tour").string();
  const char* tmp = getenv("TMPDIR");
  options.script.state_root = std::string(tmp && *tmp ? tmp : "/tmp") + "/vphone-tour";
  return vphone::run_tour(options, std::cout);
}

int run_fault_walk(int argc, char** argv) {
  vphone::WalkOptions options;
  options.script.bin_dir = bin_dir();
  static const option kOptions[] = {
      {"profile", required_argument, nullptr, 'p'}, {"state-root", required_argument, nullptr, 's'},
      {"keep", no_argument, nullptr, 'k'},          {"root", required_argument, nullptr, 'r'},
      {"help", no_argument, nullptr, 'h'},          {nullptr, 0, nullptr, 0},
  };
  int rc = parse_options(argc, argv, "+:h", kOptions, [&](int c, const std::string& value) -> std::string {
    if (c == 'p') options.profile = value;
    if (c == 's') options.script.state_root = value;
    if (c == 'k') options.script.keep_state = true;
    if (c == 'r') options.roots.push_back(value);
    return "";
  });
  if (rc >= 0) return rc;
  if (optind < argc) return usage_error(std::string("walk takes no argument ") + argv[optind]);
  if (options.script.state_root.empty()) {
    const char* tmp = getenv("TMPDIR");
    options.script.state_root = std::string(tmp && *tmp ? tmp : "/tmp") + "/vphone-walk";
  }
  return vphone::run_walk(options, std::cout);
}

}  // namespace

int main(int argc, char** argv) {
  // Frames (a screen's pixels, their PNG) are megabytes each and made and
  // freed on many threads. By default the C library raises its threshold
  // for giving such blocks their own mapping after the first is freed, so
  // later ones are carved from each thread's heap and stay there: the
  // process grew by a frame's size per thread that ever handled one. A
  // fixed threshold maps every large block and returns it when freed.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  if (argc < 2) return usage_error("no command");
  std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == "run") return run_phone(argc - 1, argv + 1);
  if (command == "script") return run_script(argc - 1, argv + 1);
  if (command == "tour") return run_gallery(argc - 1, argv + 1);
  if (command == "walk") return run_fault_walk(argc - 1, argv + 1);
  return usage_error("unknown command " + command);
}
