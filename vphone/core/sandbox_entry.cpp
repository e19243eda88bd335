#include "sandbox_entry.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/nsfs.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "seccomp_filter.h"

namespace vphone {

namespace {

struct NamespaceFile {
  const char* name;
  int type;
  bool required;
};

// The order matters: the user namespace first (it gives the rights to
// enter the others), the mount namespace before the root directory is
// taken, the PID namespace last (it only applies to children).
constexpr NamespaceFile kNamespaces[] = {
    {"user", CLONE_NEWUSER, true}, {"mnt", CLONE_NEWNS, true},    {"net", CLONE_NEWNET, true},
    {"ipc", CLONE_NEWIPC, true},   {"uts", CLONE_NEWUTS, true},   {"cgroup", CLONE_NEWCGROUP, false},
    {"pid", CLONE_NEWPID, true},
};
constexpr int kNamespaceCount = sizeof kNamespaces / sizeof kNamespaces[0];

// Drops every capability, as the sandbox does for the program: the
// bounding set first (so that exec as root gains nothing back), then the
// sets themselves, and no new privileges from exec.
bool drop_capabilities() {
  for (int cap = 0; cap <= 63; ++cap) {
    if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno != EINVAL) return false;
  }
  prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capset, &header, data) != 0) return false;
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
}

// The seccomp filter, after drop_capabilities() (which sets no new
// privileges, as the kernel asks of an unprivileged filter).
bool lay_filter(const sock_fprog* program) {
  return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, program) == 0;
}

[[noreturn]] void fail_child(int status) { _exit(status); }

}  // namespace

pid_t spawn_in_sandbox(pid_t program_pid, const SandboxProcess& process, std::string* error) {
  if (program_pid <= 0) {
    *error = "the phone's program is not running";
    return -1;
  }
  const std::string proc = "/proc/" + std::to_string(program_pid) + "/";
  int ns_fd[kNamespaceCount];
  for (int i = 0; i < kNamespaceCount; ++i) {
    ns_fd[i] = open((proc + "ns/" + kNamespaces[i].name).c_str(), O_RDONLY | O_CLOEXEC);
    if (ns_fd[i] < 0 && kNamespaces[i].required) {
      *error = "cannot open the phone's " + std::string(kNamespaces[i].name) +
               " namespace: " + std::strerror(errno);
      for (int j = 0; j < i; ++j) {
        if (ns_fd[j] >= 0) close(ns_fd[j]);
      }
      return -1;
    }
  }
  // The program may sit in a user namespace nested in the one that owns
  // the sandbox's other namespaces (bubblewrap's --disable-userns makes
  // one): the owner is joined first, for the rights over the others, and
  // the program's own last, so that the process has its limits too.
  int program_userns = ns_fd[0];
  int owner_userns = ioctl(ns_fd[1], NS_GET_USERNS);
  if (owner_userns >= 0) {
    fcntl(owner_userns, F_SETFD, FD_CLOEXEC);
    struct stat a {}, b {};
    if (fstat(owner_userns, &a) == 0 && fstat(program_userns, &b) == 0 && a.st_ino == b.st_ino &&
        a.st_dev == b.st_dev) {
      close(owner_userns);
      owner_userns = -1;  // not nested: the program's is the owner
    } else {
      ns_fd[0] = owner_userns;
    }
  }
  int root_fd = open((proc + "root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) {
    *error = "cannot open the phone's root directory: " + std::string(std::strerror(errno));
    for (int fd : ns_fd) {
      if (fd >= 0) close(fd);
    }
    if (owner_userns >= 0) close(program_userns);
    return -1;
  }

  // Everything the children need, made before fork (a child of a threaded
  // process may only make async-signal-safe calls).
  std::vector<std::string> env_text;
  for (const auto& [key, value] : process.env) env_text.push_back(key + "=" + value);
  std::vector<char*> argv, envp;
  std::vector<std::string> args = process.args;
  if (args.empty()) args.push_back(process.path);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const char* path = process.path.c_str();
  // The program's seccomp filter, laid on the process as bubblewrap lays
  // it on the program.
  std::vector<sock_filter> filter = seccomp_program();
  sock_fprog filter_program{static_cast<unsigned short>(filter.size()), filter.data()};

  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  sigset_t saved;
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  pid_t helper = fork();
  if (helper != 0) {
    int saved_errno = errno;
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    for (int fd : ns_fd) {
      if (fd >= 0) close(fd);
    }
    if (owner_userns >= 0) close(program_userns);
    close(root_fd);
    if (helper < 0) *error = "cannot fork: " + std::string(std::strerror(saved_errno));
    return helper;
  }

  // The helper. Signals stay blocked: it takes SIGTERM and SIGCHLD with
  // sigwaitinfo below.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(sig, &dfl, nullptr);
  }
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  for (int i = 0; i < kNamespaceCount; ++i) {
    if (ns_fd[i] < 0) continue;
    if (setns(ns_fd[i], kNamespaces[i].type) != 0 && kNamespaces[i].required) fail_child(125);
    if (kNamespaces[i].type == CLONE_NEWNS) {
      if (fchdir(root_fd) != 0 || chroot(".") != 0 || chdir("/") != 0) fail_child(125);
    }
  }
  if (owner_userns >= 0 && setns(program_userns, CLONE_NEWUSER) != 0) fail_child(125);
  pid_t child = fork();
  if (child < 0) fail_child(125);
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    setsid();
    int fds[3] = {process.stdin_fd, process.stdout_fd, process.stderr_fd};
    int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    // Move the descriptors clear of 0..2 first, so that dup2 cannot
    // overwrite one still to be placed.
    for (int& fd : fds) {
      if (fd < 0) fd = null_fd;
      if (fd >= 0 && fd <= 2) fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    }
    for (int i = 0; i < 3; ++i) {
      if (fds[i] < 0 || dup2(fds[i], i) < 0) _exit(126);
    }
    if (process.controlling_tty && ioctl(0, TIOCSCTTY, 0) != 0) _exit(126);
    if (process.exec_fd >= 0) {
      int exec_fd = fcntl(process.exec_fd, F_DUPFD_CLOEXEC, 3);
      syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
      if (!drop_capabilities() || !lay_filter(&filter_program)) _exit(126);
      pthread_sigmask(SIG_SETMASK, &none, nullptr);
      syscall(SYS_execveat, exec_fd, "", argv.data(), envp.data(), AT_EMPTY_PATH);
    } else {
      syscall(SYS_close_range, 3U, ~0U, 0U);
      if (!drop_capabilities() || !lay_filter(&filter_program)) _exit(126);
      pthread_sigmask(SIG_SETMASK, &none, nullptr);
      execve(path, argv.data(), envp.data());
    }
    _exit(127);
  }
  syscall(SYS_close_range, 0U, ~0U, 0U);
  sigset_t wanted;
  sigemptyset(&wanted);
  sigaddset(&wanted, SIGTERM);
  sigaddset(&wanted, SIGCHLD);
  for (;;) {
    int status = 0;
    pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) {
      if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
      _exit(128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0));
    }
    siginfo_t info;
    int sig = sigwaitinfo(&wanted, &info);
    if (sig == SIGTERM) {
      kill(-child, SIGKILL);
      kill(child, SIGKILL);
    }
  }
}

int wait_sandbox_process(pid_t helper) {
  int status = 0;
  while (waitpid(helper, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace vphone
