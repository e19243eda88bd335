// The phone against a hostile program: hostile_probe runs as the phone's
// program, plants links for vphone's recovery and tries to leave its
// sandbox; every attempt must be refused and nothing of the host touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "log_daemon.h"
#include "modem_device.h"
#include "phone.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string slurp(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

std::map<std::string, std::string> read_report(const std::string& path) {
  std::map<std::string, std::string> values;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

std::set<std::string> words(const std::string& list) {
  std::set<std::string> out;
  std::stringstream in(list);
  std::string word;
  while (std::getline(in, word, ',')) out.insert(word);
  return out;
}

TEST(HostileProgram, EveryAttackIsRefusedAndTheHostIsUntouched) {
  std::string pattern = testing::TempDir() + "/hostile-XXXXXX";
  std::vector<char> top_buf(pattern.begin(), pattern.end());
  top_buf.push_back('\0');
  ASSERT_NE(mkdtemp(top_buf.data()), nullptr);
  const fs::path top = top_buf.data();
  // The workstation's own files, which the program may point links at.
  const fs::path host_file = top / "host" / "secret.txt";
  const fs::path host_dir = top / "host" / "dir";
  fs::create_directories(host_dir);
  std::ofstream(host_file) << "host secret line\n";
  std::ofstream(host_dir / "command") << "--host-owned-line\n";
  std::ofstream(host_dir / "keep") << "kept\n";
  // A terminal of the host's devpts: another phone's modem port, a user's
  // shell.
  int other = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(grantpt(other), 0);
  ASSERT_EQ(unlockpt(other), 0);
  std::string other_name = ptsname(other);
  std::string other_number = other_name.substr(other_name.rfind('/') + 1);

  vphone::Profile profile;
  std::string error;
  ASSERT_TRUE(vphone::load_profile("default", &profile, &error)) << error;
  vphone::PhoneOptions options;
  options.state_dir = (top / "state").string();
  options.fresh = true;
  options.bin_dir = VPHONE_BIN_DIR;
  options.program = HOSTILE_PROBE;
  options.program_args = {host_file.string(), host_dir.string(), other_number};
  {
    vphone::Phone phone(profile, options);
    ASSERT_TRUE(phone.start(&error)) << error;
    ASSERT_TRUE(phone.wait_boot_count(4, 60s)) << "the probe did not get to its fourth boot";
    std::map<std::string, std::string> r;
    for (int i = 0; i < 500 && r["done"] != "attacks"; ++i) {
      std::this_thread::sleep_for(20ms);
      r = read_report(phone.host_path("/productinfo/probe.txt"));
    }
    ASSERT_EQ(r["done"], "attacks");

    // From inside the sandbox.
    // The host's terminal: whatever /dev/pts/N the program opened, nothing
    // it wrote there reached the host's.
    pollfd p{other, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 200), 0) << "the program wrote to a terminal of the host";
    EXPECT_EQ(r["own_port"], "usable");
    vphone::Modem* modem = phone.find_device<vphone::Modem>();
    ASSERT_NE(modem, nullptr);
    std::set<std::string> own;
    for (const std::string& name : vphone::modem_port_names(modem->lte())) {
      std::string pts = modem->pty_path(name);
      own.insert(pts.substr(pts.rfind('/') + 1));
    }
    for (const std::string& number : words(r["pts"])) {
      EXPECT_EQ(own.count(number), 1u) << "terminal " << number << " is not the phone's";
    }
    EXPECT_EQ(r["userns"].rfind("refused", 0), 0u) << r["userns"];
    EXPECT_EQ(r["proc_sys"].rfind("refused", 0), 0u) << r["proc_sys"];
    for (const char* call : {"keyctl", "add_key", "bpf", "perf_event_open", "init_module",
                             "kexec_load", "mount"}) {
      EXPECT_EQ(r[call], "refused EPERM") << call;
    }

    // Through vphone's recovery: nothing of the host read into the log, and
    // each planted link logged as refused.
    int refusals = 0;
    for (const vphone::LogLine& line : phone.log().lines()) {
      EXPECT_EQ(line.text.find("host secret line"), std::string::npos) << line.text;
      EXPECT_EQ(line.text.find("--host-owned-line"), std::string::npos) << line.text;
      if (line.tag == "vphone" && line.text.find("refused") != std::string::npos) ++refusals;
    }
    EXPECT_GE(refusals, 2);
  }
  close(other);
  EXPECT_EQ(slurp(host_file), "host secret line\n");
  EXPECT_EQ(slurp(host_dir / "command"), "--host-owned-line\n");
  EXPECT_EQ(slurp(host_dir / "keep"), "kept\n");
  fs::remove_all(top);
}

}  // namespace
