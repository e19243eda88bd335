// Tests of the phone's /sys through the real kernel: each test mounts a
// SysFs in a temporary directory and uses it with ordinary system calls, a
// shell, and a bubblewrap sandbox like the phone's.
#include "sysfs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

namespace vphone {
namespace {

bool fuse_usable() {
  int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

std::string make_temp_dir() {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/sysfs_test.XXXXXX";
  char* dir = mkdtemp(tmpl.data());
  return dir ? std::string(dir) : std::string();
}

// The whole content of `path` read through one open, or the errno.
struct ReadResult {
  int err = 0;
  std::string data;
};
ReadResult read_file(const std::string& path) {
  ReadResult r;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    r.err = errno;
    return r;
  }
  char buf[256];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) r.data.append(buf, static_cast<size_t>(n));
  if (n < 0) r.err = errno;
  close(fd);
  return r;
}

// Opens `path` with `flags`; returns the errno of open (0 on success) and
// closes the descriptor.
int open_errno(const std::string& path, int flags) {
  int fd = open(path.c_str(), flags);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

int run_shell(const std::string& command) {
  pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Records every store it receives.
struct StoreLog {
  std::mutex mutex;
  std::vector<std::string> stores;
  SysFs::Store store() {
    return [this](const std::string& bytes) {
      std::lock_guard lock(mutex);
      stores.push_back(bytes);
      return static_cast<int>(bytes.size());
    };
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return stores;
  }
};

class SysFsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fuse_usable()) GTEST_SKIP() << "/dev/fuse cannot be opened: no FUSE on this machine";
    dir_ = make_temp_dir();
    ASSERT_FALSE(dir_.empty());
    std::string error;
    ASSERT_TRUE(fs_.mount(dir_, &error)) << error;
  }
  void TearDown() override {
    fs_.unmount();
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  std::string at(const std::string& path) const { return dir_ + path; }

  std::string dir_;
  SysFs fs_;
};

TEST_F(SysFsTest, EachOpenTakesAFreshValueAndReadsServeItsSnapshot) {
  std::atomic<int> shows{0};
  fs_.add_attribute("/class/power_supply/battery/capacity", 0444,
                    [&] { return std::to_string(100 + shows++) + "\n"; }, nullptr);
  std::string path = at("/class/power_supply/battery/capacity");

  EXPECT_EQ(read_file(path).data, "100\n");
  EXPECT_EQ(read_file(path).data, "101\n");

  // One byte at a time, at increasing offsets: all from one snapshot.
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::string bytes;
  char c;
  while (read(fd, &c, 1) == 1) bytes += c;
  EXPECT_EQ(bytes, "102\n");
  ASSERT_EQ(pread(fd, &c, 1, 2), 1);
  EXPECT_EQ(c, '2');
  // Seeking back to 0 and reading again takes a new value, as on the
  // kernel's sysfs (the documented way to poll an attribute).
  char buf[16];
  ASSERT_EQ(pread(fd, buf, sizeof buf, 0), 4);
  EXPECT_EQ(std::string(buf, 4), "103\n");
  close(fd);
  EXPECT_EQ(shows.load(), 4);
}

TEST_F(SysFsTest, EachWriteIsOneStoreOfExactlyItsBytes) {
  StoreLog log;
  fs_.add_attribute("/class/leds/red/brightness", 0644, [] { return std::string("255"); }, log.store());
  std::string path = at("/class/leds/red/brightness");

  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(write(fd, "1", 1), 1);           // 1 byte over a 3-byte value
  EXPECT_EQ(write(fd, "23", 2), 2);          // no newline added
  EXPECT_EQ(pwrite(fd, "x\n", 2, 100), 2);   // the offset does not matter
  close(fd);
  EXPECT_EQ(log.taken(), (std::vector<std::string>{"1", "23", "x\n"}));

  // Truncation stores nothing.
  EXPECT_EQ(open_errno(path, O_WRONLY | O_TRUNC), 0);
  EXPECT_EQ(truncate(path.c_str(), 0), 0);
  EXPECT_EQ(log.taken().size(), 3u);
}

TEST_F(SysFsTest, PlainValueIsReplacedByTheBytesWritten) {
  fs_.add_value("/module/mode", 0644, "abc");
  int fd = open(at("/module/mode").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(write(fd, "1", 1), 1);
  // Read back on the same descriptor: the value after the store.
  char buf[8];
  ASSERT_EQ(pread(fd, buf, sizeof buf, 0), 1);
  EXPECT_EQ(buf[0], '1');
  close(fd);
  EXPECT_EQ(fs_.show("/module/mode"), "1");
  EXPECT_EQ(read_file(at("/module/mode")).data, "1");
}

TEST_F(SysFsTest, ShellEchoStoresItsLine) {
  StoreLog log;
  fs_.add_attribute("/devices/virtual/misc/charge", 0644, [] { return std::string("0\n"); }, log.store());
  std::string path = at("/devices/virtual/misc/charge");
  ASSERT_EQ(run_shell("echo 0x30 > '" + path + "'"), 0);
  EXPECT_EQ(log.taken(), (std::vector<std::string>{"0x30\n"}));
}

TEST_F(SysFsTest, StoreErrorReachesTheWriter) {
  fs_.add_attribute("/a", 0644, [] { return std::string("0"); },
                    [](const std::string&) { return -EINVAL; });
  int fd = open(at("/a").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  errno = 0;
  EXPECT_EQ(write(fd, "9", 1), -1);
  EXPECT_EQ(errno, EINVAL);
  close(fd);
}

TEST_F(SysFsTest, ModeAndStoreAndShowDecideAccess) {
  auto show = [] { return std::string("1"); };
  auto store = [](const std::string& b) { return static_cast<int>(b.size()); };
  fs_.add_attribute("/no_store", 0644, show, nullptr);
  fs_.add_attribute("/read_only_mode", 0444, show, store);
  fs_.add_attribute("/no_show", 0644, nullptr, store);
  fs_.add_attribute("/write_only_mode", 0200, show, store);
  fs_.add_attribute("/both", 0644, show, store);

  struct Case {
    const char* path;
    int flags;
    int err;
  };
  const Case cases[] = {
      {"/no_store", O_WRONLY, EACCES},       {"/no_store", O_RDONLY, 0},
      {"/read_only_mode", O_WRONLY, EACCES}, {"/read_only_mode", O_RDWR, EACCES},
      {"/no_show", O_RDONLY, EACCES},        {"/no_show", O_WRONLY, 0},
      {"/write_only_mode", O_RDONLY, EACCES}, {"/write_only_mode", O_WRONLY, 0},
      {"/both", O_RDWR, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(open_errno(at(c.path), c.flags), c.err) << c.path << " flags " << c.flags;
  }
  // Nothing can be created from the phone's side.
  EXPECT_EQ(open_errno(at("/new"), O_WRONLY | O_CREAT), EACCES);
  EXPECT_NE(mkdir(at("/newdir").c_str(), 0755), 0);
}

TEST_F(SysFsTest, AttributesReportModeAndPageSize) {
  fs_.add_attribute("/class/a/b", 0640, [] { return std::string("x"); }, nullptr);
  struct stat st;
  ASSERT_EQ(stat(at("/class/a/b").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_size, 4096);
  EXPECT_EQ(st.st_uid, getuid());
  ASSERT_EQ(stat(at("/class/a").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  // chmod takes, as on the kernel's sysfs; chown does not.
  ASSERT_EQ(chmod(at("/class/a/b").c_str(), 0400), 0);
  ASSERT_EQ(stat(at("/class/a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0400u);
  EXPECT_NE(chown(at("/class/a/b").c_str(), getuid() + 1, getgid()), 0);
}

TEST_F(SysFsTest, NodesAddedWhileMountedAreListedAndRemovedOnesVanish) {
  fs_.add_value("/class/switch/h2w/state", 0444, "0\n");
  std::string state = at("/class/switch/h2w/state");
  // Looked up once, so the kernel holds the name: removal must still show.
  ASSERT_EQ(read_file(state).data, "0\n");
  int held = open(state.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);

  fs_.add_value("/class/switch/h2w/name", 0444, "h2w\n");
  fs_.add_directory("/class/switch/usb");
  std::set<std::string> names;
  DIR* d = opendir(at("/class/switch").c_str());
  ASSERT_NE(d, nullptr);
  while (dirent* e = readdir(d)) names.insert(e->d_name);
  closedir(d);
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "h2w", "usb"}));

  fs_.remove("/class/switch/h2w/state");
  EXPECT_EQ(read_file(state).err, ENOENT);
  EXPECT_FALSE(fs_.exists("/class/switch/h2w/state"));
  // The descriptor opened before still reads its snapshot.
  char buf[8];
  EXPECT_EQ(pread(held, buf, sizeof buf, 0), 2);
  close(held);

  fs_.remove("/class/switch");
  struct stat st;
  errno = 0;
  EXPECT_NE(stat(at("/class/switch").c_str(), &st), 0);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(read_file(at("/class/switch/h2w/name")).err, ENOENT);

  // Back again, with a new value.
  fs_.add_value("/class/switch/h2w/state", 0444, "2\n");
  EXPECT_EQ(read_file(state).data, "2\n");
  EXPECT_EQ(read_file(at("/no/such/path")).err, ENOENT);
}

TEST_F(SysFsTest, WriteOnRemovedAttributeGivesEnodevAndStoresNothing) {
  StoreLog log;
  fs_.add_attribute("/a", 0200, nullptr, log.store());
  int fd = open(at("/a").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  fs_.remove("/a");
  errno = 0;
  EXPECT_EQ(write(fd, "1", 1), -1);
  EXPECT_EQ(errno, ENODEV);
  close(fd);
  EXPECT_TRUE(log.taken().empty());
}

TEST_F(SysFsTest, SymlinkShowsItsTargetAndLeadsToIt) {
  fs_.add_value("/devices/platform/battery/power_supply/battery/status", 0444, "Charging\n");
  ASSERT_TRUE(fs_.add_symlink("/class/power_supply/battery",
                              "../../devices/platform/battery/power_supply/battery"));
  char target[256];
  ssize_t n = readlink(at("/class/power_supply/battery").c_str(), target, sizeof target);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(target, static_cast<size_t>(n)),
            "../../devices/platform/battery/power_supply/battery");
  struct stat st;
  ASSERT_EQ(lstat(at("/class/power_supply/battery").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_file(at("/class/power_supply/battery/status")).data, "Charging\n");
}

TEST_F(SysFsTest, RefusesPathsThatLeaveTheTreeOrCrossAFile) {
  fs_.add_value("/a", 0644, "1");
  EXPECT_FALSE(fs_.add_value("/a/b", 0644, "x"));        // through an attribute
  EXPECT_FALSE(fs_.add_value("/d/../e", 0644, "x"));     // ".." names
  EXPECT_FALSE(fs_.add_value("relative", 0644, "x"));
  EXPECT_FALSE(fs_.exists("/d"));                         // nothing half made
  fs_.add_directory("/dir");
  EXPECT_FALSE(fs_.add_value("/dir", 0644, "x"));        // over a directory
  EXPECT_TRUE(fs_.exists("/dir"));
  EXPECT_TRUE(fs_.add_value("/a", 0644, "2"));           // replaces
  EXPECT_EQ(fs_.show("/a"), "2");
}

// Writes `bytes` to `path` from a shell and waits up to five seconds. A
// writer in this process would be stuck for good, beyond the reach of any
// signal, if the file system's thread never answered; a child that has
// exec'd (so holds no descriptor of the file system's device) is released
// when this process ends. Returns the shell's exit status, or -1 on
// time-out.
int write_from_child(const std::string& path, const std::string& bytes) {
  pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", "printf %s \"$1\" > \"$2\"", "sh", bytes.c_str(), path.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 500; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    usleep(10000);
  }
  return -1;
}

// Regression: a store run with the tree locked deadlocks when it changes
// the tree.
TEST_F(SysFsTest, StoreMayRemoveItsOwnNodeAndAddOthers) {
  fs_.add_attribute("/usb/eject", 0200, nullptr, [this](const std::string& bytes) {
    fs_.remove("/usb");
    fs_.add_value("/usb_gone", 0444, bytes);
    return static_cast<int>(bytes.size());
  });
  int status = write_from_child(at("/usb/eject"), "1");
  if (status == -1) {
    // The file system's thread is stuck: nothing can unmount it, so end
    // the process, which releases the waiting child.
    fprintf(stderr, "store deadlocked the file system's thread\n");
    abort();
  }
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file(at("/usb/eject")).err, ENOENT);
  EXPECT_EQ(read_file(at("/usb_gone")).data, "1");
}

TEST_F(SysFsTest, NodesChangingWhileReadFromAnotherThread) {
  std::atomic<bool> stop{false};
  std::thread changer([&] {
    while (!stop) {
      fs_.add_value("/storage/sdcard/present", 0444, "1\n");
      fs_.remove("/storage/sdcard");
    }
  });
  int seen = 0;
  for (int i = 0; i < 300; ++i) {
    ReadResult r = read_file(at("/storage/sdcard/present"));
    if (r.err == 0) {
      EXPECT_EQ(r.data, "1\n");
      ++seen;
    } else {
      // A directory removed between lookup and open shows as ENOENT.
      EXPECT_EQ(r.err, ENOENT);
    }
  }
  stop = true;
  changer.join();
  RecordProperty("reads_that_found_it", seen);
}

TEST(SysFsMount, RefusesANonEmptyDirectoryAndRemountsAfterUnmount) {
  if (!fuse_usable()) GTEST_SKIP() << "/dev/fuse cannot be opened: no FUSE on this machine";
  std::string dir = make_temp_dir();
  ASSERT_FALSE(dir.empty());
  std::string file = dir + "/x";
  close(open(file.c_str(), O_CREAT | O_WRONLY, 0644));
  SysFs fs;
  std::string error;
  EXPECT_FALSE(fs.mount(dir, &error));
  EXPECT_NE(error.find("not empty"), std::string::npos) << error;
  unlink(file.c_str());

  fs.add_value("/v", 0444, "1");
  ASSERT_TRUE(fs.mount(dir, &error)) << error;
  EXPECT_EQ(read_file(dir + "/v").data, "1");
  fs.unmount();
  // Unmounted cleanly: the directory is the empty one again.
  EXPECT_EQ(read_file(dir + "/v").err, ENOENT);
  ASSERT_TRUE(fs.mount(dir, &error)) << error;
  EXPECT_EQ(read_file(dir + "/v").data, "1");
  fs.unmount();
  rmdir(dir.c_str());
}

// The fusermount3 that keeps watch over the mount on `dir` (auto_unmount),
// or -1 when there is none (a mount made without the helper).
pid_t mount_helper_of(const std::string& dir) {
  pid_t found = -1;
  DIR* proc = opendir("/proc");
  if (!proc) return -1;
  while (dirent* e = readdir(proc)) {
    char* end = nullptr;
    const long pid = strtol(e->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    std::ifstream in(std::string("/proc/") + e->d_name + "/cmdline");
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmdline.find("fusermount") != std::string::npos && cmdline.find(dir + '\0') != std::string::npos) {
      found = static_cast<pid_t>(pid);
    }
  }
  closedir(proc);
  return found;
}

// Kills `pid` (not a child of this process) and waits until it is gone.
bool kill_and_wait(pid_t pid) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  bool gone = syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0) == 0 || errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  gone = gone && poll(&p, 1, 10000) == 1;
  close(fd);
  return gone;
}

// A vphone killed together with its fusermount3 (a whole process tree
// killed at once) leaves a dead mount behind; the next mount detaches it.
// The helper goes first: killed after the server, it would see the server
// end and detach the mount itself before the test looks at it.
TEST(SysFsMount, DetachesTheStaleMountOfAKilledServer) {
  if (!fuse_usable()) GTEST_SKIP() << "/dev/fuse cannot be opened: no FUSE on this machine";
  std::string dir = make_temp_dir();
  ASSERT_FALSE(dir.empty());
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  if (pid == 0) {
    // A vphone that dies without unmounting.
    SysFs crashed;
    std::string error;
    char ok = crashed.mount(dir, &error) ? 1 : 0;
    (void)!write(ready[1], &ok, 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  ASSERT_EQ(ok, 1);
  const pid_t helper = mount_helper_of(dir);
  if (helper > 0) {
    ASSERT_TRUE(kill_and_wait(helper)) << "fusermount3 " << helper << " did not end";
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  struct stat st;
  errno = 0;
  ASSERT_NE(stat(dir.c_str(), &st), 0);
  ASSERT_EQ(errno, ENOTCONN);

  SysFs fs;
  fs.add_value("/v", 0444, "alive");
  std::string error;
  ASSERT_TRUE(fs.mount(dir, &error)) << error;
  EXPECT_EQ(read_file(dir + "/v").data, "alive");
  fs.unmount();
  rmdir(dir.c_str());
}

// Regression: a child holding the FUSE device keeps the connection alive
// after vphone ends, and a sandboxed program could read requests from it.
TEST_F(SysFsTest, DeviceDoesNotLeakIntoChildren) {
  std::string out = dir_ + ".fds";
  // The glob's own directory descriptor is gone by the time readlink runs.
  run_shell("for f in /proc/self/fd/*; do readlink $f; done > '" + out + "' 2>/dev/null");
  ReadResult r = read_file(out);
  unlink(out.c_str());
  ASSERT_NE(r.data.find(out), std::string::npos) << "no descriptors listed: " << r.data;
  EXPECT_EQ(r.data.find("/dev/fuse"), std::string::npos) << r.data;
}

// The phone's program runs in a bubblewrap sandbox whose user namespace
// maps its root to the user vphone runs as; it must reach /sys without
// allow_other.
TEST_F(SysFsTest, SandboxedShellReadsAndWritesAttributes) {
  if (access("/usr/bin/bwrap", X_OK) != 0) FAIL() << "bubblewrap is not installed (scripts/bootstrap)";
  StoreLog log;
  fs_.add_attribute("/class/leds/red/brightness", 0644, [] { return std::string("255"); }, log.store());
  fs_.add_attribute("/usb/eject", 0200, nullptr, [this](const std::string& bytes) {
    fs_.remove("/usb");
    return static_cast<int>(bytes.size());
  });
  std::string out = dir_ + ".out";
  std::string command =
      "bwrap --unshare-user --uid 0 --gid 0 --unshare-pid --ro-bind /usr /usr "
      "--symlink usr/bin /bin --symlink usr/lib /lib --symlink usr/lib64 /lib64 "
      "--bind '" + dir_ + "' /sys --dev /dev --proc /proc --setenv PATH /usr/bin -- sh -c '"
      "ls /sys; cat /sys/class/leds/red/brightness; echo; "
      "printf 1 > /sys/class/leds/red/brightness; echo 0x30 > /sys/class/leds/red/brightness; "
      "cat /sys/usb/eject; echo 1 > /sys/usb/eject; cat /sys/usb/eject; id -u' > '" + out + "' 2>&1";
  run_shell(command);
  ReadResult r = read_file(out);
  unlink(out.c_str());
  EXPECT_EQ(r.data,
            "class\nusb\n"
            "255\n"
            "cat: /sys/usb/eject: Permission denied\n"
            "cat: /sys/usb/eject: No such file or directory\n"
            "0\n");
  // A 1-byte write over the 3-byte value, then the shell's line.
  EXPECT_EQ(log.taken(), (std::vector<std::string>{"1", "0x30\n"}));
}

}  // namespace
}  // namespace vphone
