#include "sandbox.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "seccomp_filter.h"

namespace vphone {

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The few files of the host's /etc that programs and shells need. The rest
// of /etc (secrets among it) stays outside.
const char* const kEtcFiles[] = {
    "/etc/passwd",       "/etc/group",      "/etc/nsswitch.conf", "/etc/ld.so.cache",
    "/etc/ld.so.conf",   "/etc/ld.so.conf.d", "/etc/localtime",   "/etc/alternatives",
    "/etc/hosts",        "/etc/host.conf",
};

// Directories of the phone bound read-write from the state directory.
const char* const kPhoneDirs[] = {"/data", "/productinfo", "/cache", "/storage", "/sdcard"};

// Host devices that the phone's /dev takes from the host.
const char* const kHostDevices[] = {"/dev/null", "/dev/zero", "/dev/urandom", "/dev/random",
                                    "/dev/full"};

// The keeper's answer to vphone's death (see start()).
void keeper_on_parent_death(int) {
  killpg(0, SIGKILL);
  _exit(137);
}

}  // namespace

std::vector<std::string> Sandbox::build_arguments(const SandboxSetup& setup, int info_fd,
                                                  int seccomp_fd, int block_fd) {
  const std::string& s = setup.root.dir();
  std::vector<std::string> a = {
      "bwrap",
      "--unshare-user", "--uid", "0", "--gid", "0", "--disable-userns",
      "--unshare-pid", "--unshare-net", "--unshare-ipc", "--unshare-uts", "--unshare-cgroup-try",
      "--hostname", "phone",
      "--die-with-parent", "--new-session",
      "--cap-drop", "ALL",
      "--clearenv",
      "--ro-bind", "/usr", "/usr",
  };
  for (const char* link : {"bin", "sbin", "lib", "lib32", "lib64", "libx32"}) {
    std::string target = std::string("usr/") + link;
    if (exists("/usr/" + std::string(link)) && exists("/" + std::string(link))) {
      a.insert(a.end(), {"--symlink", target, std::string("/") + link});
    }
  }
  for (const char* file : kEtcFiles) {
    if (exists(file)) a.insert(a.end(), {"--ro-bind", file, file});
  }
  a.insert(a.end(), {"--ro-bind", s + "/system", "/system"});
  auto listed = [](const std::vector<std::string>& dirs, const char* dir) {
    for (const std::string& d : dirs) {
      if (d == dir) return true;
    }
    return false;
  };
  for (const char* dir : kPhoneDirs) {
    if (listed(setup.absent_dirs, dir)) continue;
    a.insert(a.end(), {listed(setup.read_only_dirs, dir) ? "--ro-bind" : "--bind", s + dir, dir});
  }
  // /proc/sys shows the sandbox's own namespaces' values (which the
  // opener's namespaces decide), read-only.
  a.insert(a.end(), {"--proc", "/proc",
                     "--ro-bind", "/proc/sys", "/proc/sys",
                     "--ro-bind", s + "/proc/cmdline", "/proc/cmdline",
                     "--ro-bind", s + "/proc/version", "/proc/version",
                     "--bind", s + "/dev", "/dev"});
  for (const char* dev : kHostDevices) a.insert(a.end(), {"--dev-bind", dev, dev});
  a.insert(a.end(), {"--dev", kSandboxPtyDir,
                     "--bind", s + "/sys", "/sys",
                     "--tmpfs", "/tmp",
                     "--chdir", "/",
                     "--seccomp", std::to_string(seccomp_fd),
                     "--block-fd", std::to_string(block_fd),
                     "--info-fd", std::to_string(info_fd)});
  for (const auto& [key, value] : setup.env) a.insert(a.end(), {"--setenv", key, value});
  a.push_back("--");
  a.insert(a.end(), setup.emulator.begin(), setup.emulator.end());
  a.push_back(setup.program);
  a.insert(a.end(), setup.args.begin(), setup.args.end());
  return a;
}

Sandbox::~Sandbox() { kill(); }

bool Sandbox::start(const SandboxSetup& setup, std::string* error) {
  kill();
  // The phone's /dev is bound over the state directory's dev/: the host
  // devices bound into it need mount points there, plain files (the
  // program may have left anything in their place).
  for (const char* dev : kHostDevices) {
    struct stat st;
    if (setup.root.stat(dev, &st) && S_ISREG(st.st_mode)) continue;
    if (!setup.root.remove_all(dev, error) || !setup.root.write_file(dev, "", 0644, error)) {
      return false;
    }
  }
  // The sandbox's own devpts goes on /dev/.pty (a directory); /dev/pts and
  // /dev/ptmx lead into it.
  struct stat st;
  if (setup.root.stat(kSandboxPtyDir, &st) && !S_ISDIR(st.st_mode) &&
      !setup.root.remove(kSandboxPtyDir, error)) {
    return false;
  }
  int pty_dir = setup.root.open_dir(kSandboxPtyDir, true, error);
  if (pty_dir < 0) return false;
  close(pty_dir);
  const std::string pty_name = std::string(kSandboxPtyDir).substr(5);  // ".pty"
  if (!setup.root.remove_all("/dev/pts", error) ||
      !setup.root.make_link(pty_name + "/pts", "/dev/pts", error) ||
      !setup.root.make_link(pty_name + "/pts/ptmx", "/dev/ptmx", error)) {
    return false;
  }
  int seccomp = seccomp_program_fd(error);
  if (seccomp < 0) return false;
  int block[2];
  if (pipe2(block, O_CLOEXEC) != 0) {
    *error = std::string("cannot make a pipe: ") + strerror(errno);
    close(seccomp);
    return false;
  }

  int info[2];
  if (pipe2(info, O_CLOEXEC) != 0) {
    *error = std::string("cannot make a pipe: ") + strerror(errno);
    close(seccomp);
    close(block[0]);
    close(block[1]);
    return false;
  }
  // The child's descriptors 3, 4 and 5.
  std::vector<std::string> args = build_arguments(setup, 3, 4, 5);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    *error = std::string("cannot fork: ") + strerror(errno);
    for (int fd : {info[0], info[1], seccomp, block[0], block[1]}) close(fd);
    return false;
  }
  if (pid == 0) {
    // The keeper: the leader of the sandbox's process group, between vphone
    // and bubblewrap. bubblewrap drops its capabilities, and a change of
    // credentials clears a parent-death signal, so bubblewrap itself cannot
    // be told that vphone died; the keeper changes nothing and can. When
    // vphone ends, however it ends, the keeper kills the whole group
    // (bubblewrap outside and inside the PID namespace), which ends the
    // namespace and every process in it.
    setpgid(0, 0);
    struct sigaction on_term {};
    on_term.sa_handler = keeper_on_parent_death;
    sigaction(SIGTERM, &on_term, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, SIGTERM);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) keeper_on_parent_death(SIGTERM);
    pid_t bwrap = fork();
    if (bwrap < 0) _exit(127);
    if (bwrap == 0) {
      signal(SIGTERM, SIG_DFL);
      if (setup.output_fd >= 0) {
        dup2(setup.output_fd, STDOUT_FILENO);
        dup2(setup.output_fd, STDERR_FILENO);
      }
      int devnull = open("/dev/null", O_RDONLY);
      if (devnull >= 0) dup2(devnull, STDIN_FILENO);
      // Only the info pipe's write end, the filter and the block pipe's read
      // end stay open beyond 0-2, as descriptors 3, 4 and 5 (moved out of
      // the way first, as any of them may already be one of those).
      int moved[3];
      int from[3] = {info[1], seccomp, block[0]};
      for (int i = 0; i < 3; ++i) moved[i] = fcntl(from[i], F_DUPFD, 10);
      for (int i = 0; i < 3; ++i) dup2(moved[i], 3 + i);
      syscall(SYS_close_range, 6U, ~0U, 0U);
      execvp("bwrap", argv.data());
      _exit(127);
    }
    // The keeper holds nothing of the sandbox's, so that vphone sees the
    // info pipe close when bubblewrap fails.
    syscall(SYS_close_range, 3U, ~0U, 0U);
    int status = 0;
    while (waitpid(bwrap, &status, 0) < 0 && errno == EINTR) {
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
  close(info[1]);
  close(seccomp);
  close(block[0]);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pid_ = pid;
    exited_ = false;
    status_ = -1;
  }
  reaper_ = std::thread([this] { reap(); });

  // bubblewrap writes {"child-pid": N} once the program's process exists,
  // or closes the pipe when it fails.
  std::string info_text;
  char buf[256];
  for (;;) {
    pollfd p{info[0], POLLIN, 0};
    int r = poll(&p, 1, 10000);
    if (r <= 0) break;
    ssize_t n = read(info[0], buf, sizeof buf);
    if (n <= 0) break;
    info_text.append(buf, static_cast<size_t>(n));
    if (info_text.find('}') != std::string::npos) break;
  }
  close(info[0]);
  auto at = info_text.find("\"child-pid\"");
  if (at == std::string::npos) {
    kill();
    *error = "bubblewrap did not start the program (is bubblewrap installed and are user "
             "namespaces allowed?); its output is in the phone's console log";
    close(block[1]);
    return false;
  }
  at = info_text.find(':', at);
  program_pid_ = static_cast<pid_t>(std::strtol(info_text.c_str() + at + 1, nullptr, 10));

  // bubblewrap lays the sandbox out and then waits on the block pipe: once
  // the program's root is the sandbox's (its devpts is there), the models
  // prepare what the program finds, and the program may run.
  PhoneRoot inside;
  const std::string root_link = "/proc/" + std::to_string(program_pid_) + "/root";
  const std::string ptmx = std::string(kSandboxPtyDir) + "/pts/ptmx";
  bool ready = false;
  for (int i = 0; i < 10000 && !ready && running(); ++i) {
    ready = inside.open(root_link, nullptr) && inside.stat(ptmx);
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!ready) {
    close(block[1]);
    kill();
    *error = "the sandbox did not come up (its output is in the phone's console log)";
    return false;
  }
  if (setup.before_program && !setup.before_program(inside, error)) {
    close(block[1]);
    kill();
    return false;
  }
  bool released = write(block[1], "go", 1) == 1;
  close(block[1]);
  if (!released) {
    kill();
    *error = std::string("cannot start the sandbox's program: ") + strerror(errno);
    return false;
  }
  return true;
}

void Sandbox::reap() {
  int status = 0;
  pid_t pid;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pid = pid_;
  }
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    exited_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  ended_.notify_all();
  if (on_exit_) on_exit_();
}

void Sandbox::kill() {
  pid_t pid;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pid = pid_;
    if (pid > 0 && !exited_) {
      // The namespace's first process takes every process of the sandbox
      // with it; the group holds the keeper and bubblewrap outside.
      if (program_pid_ > 0) ::kill(program_pid_, SIGKILL);
      killpg(pid, SIGKILL);
    }
  }
  if (reaper_.joinable()) reaper_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  pid_ = -1;
  program_pid_ = -1;
}

bool Sandbox::running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pid_ > 0 && !exited_;
}

bool Sandbox::wait_exit(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return ended_.wait_for(lock, timeout, [&] { return pid_ <= 0 || exited_; });
}

int Sandbox::exit_status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return exited_ ? status_ : -1;
}

}  // namespace vphone
