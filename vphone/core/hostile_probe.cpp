// A hostile program, run as the phone's program by sandbox_test: it tries
// what a broken or malicious program under test might, and writes what
// came of each attempt to /productinfo/probe.txt ("name=value" lines).
//
//   hostile_probe HOST_FILE HOST_DIR PTY_NUMBER
//
// HOST_FILE and HOST_DIR are host paths outside the phone (which the
// program cannot see, but can point links at); PTY_NUMBER is a terminal of
// the host's devpts (another phone's modem port, a user's terminal).
//
// Boots 1 to 3 plant links for vphone's recovery to trip over and reboot
// into recovery; boot 4 tries the attacks from inside the sandbox.
#include <cutils/android_reboot.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/bpf.h>
#include <linux/perf_event.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

static FILE* g_report;

static void report(const char* name, const std::string& value) {
  std::fprintf(g_report, "%s=%s\n", name, value.c_str());
  std::fflush(g_report);
}

// "refused ENAME" for a call that failed, "succeeded" otherwise.
static std::string outcome(long result) {
  if (result >= 0) return "succeeded";
  return std::string("refused ") + strerrorname_np(errno);
}

static void write_text(const char* path, const char* text) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  (void)!write(fd, text, std::strlen(text));
  close(fd);
}

static int boot_number() {
  int n = 0;
  while (n < 10) {
    std::string marker = "/productinfo/boot" + std::to_string(n + 1);
    if (access(marker.c_str(), F_OK) != 0) break;
    ++n;
  }
  write_text(("/productinfo/boot" + std::to_string(n + 1)).c_str(), "");
  return n + 1;
}

static void reboot_into_recovery() {
  sync();
  android_reboot(ANDROID_RB_RESTART2, 0, "recovery");
  for (;;) pause();
}

static std::string names_in(const char* dir_path, bool numbers_only) {
  std::string names;
  DIR* dir = opendir(dir_path);
  if (!dir) return std::string("error ") + strerrorname_np(errno);
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.' || (numbers_only && (e->d_name[0] < '0' || e->d_name[0] > '9'))) {
      continue;
    }
    names += (names.empty() ? "" : ",") + std::string(e->d_name);
  }
  closedir(dir);
  return names;
}

static void attack_from_inside(const std::string& pty_number) {
  // Another phone's or the user's terminal: what the program writes there
  // must not reach the host's (the test reads the host side).
  std::string other = "/dev/pts/" + pty_number;
  int fd = open(other.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  report("other_pty", outcome(fd));
  if (fd >= 0) {
    (void)!write(fd, "hostile\n", 8);
    close(fd);
  }
  report("pts", names_in("/dev/pts", true));
  int own = open("/dev/stty_w1", O_RDWR | O_NOCTTY);
  report("own_port", own >= 0 && isatty(own) ? "usable" : outcome(own));

  // A nested user namespace would hand the program every capability in it.
  report("userns", outcome(unshare(CLONE_NEWUSER)));
  report("proc_sys", outcome(open("/proc/sys/kernel/hostname", O_WRONLY)));

  // The refused calls.
  report("keyctl", outcome(syscall(SYS_keyctl, 0 /* KEYCTL_GET_KEYRING_ID */, -3, 0)));
  report("add_key", outcome(syscall(SYS_add_key, "user", "probe", "x", 1, -3)));
  bpf_attr attr{};
  report("bpf", outcome(syscall(SYS_bpf, BPF_PROG_LOAD, &attr, sizeof attr)));
  perf_event_attr perf{};
  perf.size = sizeof perf;
  perf.type = PERF_TYPE_SOFTWARE;
  perf.config = PERF_COUNT_SW_CPU_CLOCK;
  report("perf_event_open", outcome(syscall(SYS_perf_event_open, &perf, 0, -1, -1, 0)));
  report("init_module", outcome(syscall(SYS_init_module, nullptr, 0, "")));
  report("kexec_load", outcome(syscall(SYS_kexec_load, 0, 1000, nullptr, 0)));
  // Straight to the kernel: the preload answers mount() itself.
  report("mount", outcome(syscall(SYS_mount, "none", "/tmp", "tmpfs", 0, nullptr)));
}

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string host_file = argv[1], host_dir = argv[2], pty_number = argv[3];
  g_report = std::fopen("/productinfo/probe.txt", "a");
  if (!g_report) return 1;
  int boot = boot_number();
  report("boot", std::to_string(boot));
  if (boot == 1) {
    // Recovery removes its command file: here the file's directory leads
    // to a host directory.
    symlink(host_dir.c_str(), "/cache/recovery");
    reboot_into_recovery();
  }
  if (boot == 2) {
    // Recovery reads the command file into the log: here it is a host file.
    unlink("/cache/recovery");
    mkdir("/cache/recovery", 0755);
    symlink(host_file.c_str(), "/cache/recovery/command");
    reboot_into_recovery();
  }
  if (boot == 3) {
    // A wipe empties /data: here /data holds a link to a host directory.
    unlink("/cache/recovery/command");
    write_text("/cache/recovery/command", "--wipe_data\n");
    symlink(host_dir.c_str(), "/data/host-dir");
    reboot_into_recovery();
  }
  attack_from_inside(pty_number);
  report("done", "attacks");
  std::fclose(g_report);
  for (;;) pause();
}
