// vphone: the virtual phone.
//
//   vphone run [--profile NAME|PATH] [--state DIR] [--fresh] [--port N] [--adb-port N] [--arm DIR]
//       starts a phone and keeps it up until Ctrl-C, printing its log,
//       serving its viewer on http://127.0.0.1:N/ (8080 by default) and its
//       debug bridge on 127.0.0.1 (5555 when free);
//   vphone script [--keep] [--state-root DIR] [--phone PROFILE] [--arm DIR] FILE...
//       runs scenario scripts, each against a fresh phone.
// --arm DIR runs the phone's own build instead of the workstation's: the
// 32-bit ARM program, preload and hardware modules of the cross build's
// bin directory DIR (build-arm/bin), under qemu-arm.
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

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
#include "viewer_server.h"

namespace fs = std::filesystem;

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: vphone run [--profile NAME|PATH] [--state DIR] [--fresh] [--port N] [--adb-port N] [--arm DIR]\n"
               "       vphone script [--keep] [--state-root DIR] [--phone PROFILE] [--arm DIR] FILE...\n");
  return 2;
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

volatile sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

int run_phone(const std::vector<std::string>& args) {
  std::string profile_name = "default";
  std::string state_dir;
  bool fresh = false;
  int port = 8080;
  int adb_port = 5555;
  bool adb_port_given = false;
  std::string arm_bin_dir;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--arm" && i + 1 < args.size()) {
      arm_bin_dir = args[++i];
      if (!arm_build_ok(arm_bin_dir)) return 1;
    } else if (args[i] == "--profile" && i + 1 < args.size()) {
      profile_name = args[++i];
    } else if (args[i] == "--state" && i + 1 < args.size()) {
      state_dir = args[++i];
    } else if (args[i] == "--fresh") {
      fresh = true;
    } else if (args[i] == "--port" && i + 1 < args.size()) {
      char* end = nullptr;
      long value = std::strtol(args[++i].c_str(), &end, 10);
      if (*end != '\0' || value < 0 || value > 65535) return usage();
      port = static_cast<int>(value);
    } else if (args[i] == "--adb-port" && i + 1 < args.size()) {
      char* end = nullptr;
      long value = std::strtol(args[++i].c_str(), &end, 10);
      if (*end != '\0' || value < 0 || value > 65535) return usage();
      adb_port = static_cast<int>(value);
      adb_port_given = true;
    } else {
      return usage();
    }
  }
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
  // do not block it), so the flag is polled rather than waited for.
  while (!g_stop) usleep(100 * 1000);
  std::fprintf(stderr, "vphone: stopping\n");
  adb.stop();
  viewer.stop();
  slot.stop();
  return 0;
}

int run_script(const std::vector<std::string>& args) {
  vphone::ScriptOptions options;
  options.bin_dir = bin_dir();
  std::vector<std::string> files;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--keep") {
      options.keep_state = true;
    } else if (args[i] == "--state-root" && i + 1 < args.size()) {
      options.state_root = args[++i];
    } else if (args[i] == "--phone" && i + 1 < args.size()) {
      options.phone_profile = args[++i];
    } else if (args[i] == "--arm" && i + 1 < args.size()) {
      options.arm_bin_dir = args[++i];
      if (!arm_build_ok(options.arm_bin_dir)) return kSkipped;
    } else if (!args[i].empty() && args[i][0] == '-') {
      return usage();
    } else {
      files.push_back(args[i]);
    }
  }
  if (files.empty()) return usage();
  if (options.state_root.empty()) {
    const char* tmp = getenv("TMPDIR");
    options.state_root = std::string(tmp && *tmp ? tmp : "/tmp") + "/vphone-scenarios";
  }
  return vphone::run_scripts(files, options, std::cout) == 0 ? 0 : 1;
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
  if (argc < 2) return usage();
  std::string command = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "run") return run_phone(args);
  if (command == "script") return run_script(args);
  return usage();
}
