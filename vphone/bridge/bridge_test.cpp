// The device bridge end to end: a test model served by BridgeServer, and
// bridge_probe run with libvphone-preload.so loaded, as the phone's program
// runs. Each test is one probe run; the probe prints what it saw and the
// test checks that together with what the model saw.
#include "bridge.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_probe.h"

extern char** environ;

namespace vphone {
namespace {

using namespace std::chrono_literals;

// The model behind the probe's node.
class TestNode : public DeviceNode {
 public:
  TestNode() {
    memfd_ = memfd_create("test-node", MFD_CLOEXEC);
    EXPECT_EQ(ftruncate(memfd_, 8192), 0);
    EXPECT_EQ(pwrite(memfd_, "model wrote", 12, 0), 12);
  }
  ~TestNode() override { close(memfd_); }

  void on_open(BridgeConnection& c) override {
    std::lock_guard<std::mutex> lock(mutex_);
    opened.push_back(c.id());
    flags[c.id()] = c.open_flags();
    live[c.id()] = &c;
    changed_.notify_all();
  }
  void on_close(BridgeConnection& c) override {
    std::lock_guard<std::mutex> lock(mutex_);
    closed.push_back(c.id());
    live.erase(c.id());
    changed_.notify_all();
  }
  int writes_refused_after_fd = 0;  // the model was told its write failed
  void on_write(BridgeConnection&, const void* data, size_t length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    written.append(static_cast<const char*>(data), length);
  }

  int on_ioctl(BridgeConnection& c, IoctlCall& call) override {
    switch (call.request()) {
      case PROBE_IOC_EXCHANGE: {
        ProbeExchange x;
        if (!call.read_memory(call.arg(), &x, sizeof x)) return -EFAULT;
        x.out = x.in * 2;
        char text[sizeof x.text];
        std::snprintf(text, sizeof text, "pong:%.*s", static_cast<int>(sizeof x.text - 6), x.text);
        std::memcpy(x.text, text, sizeof text);
        if (!call.write_memory(call.arg(), &x, sizeof x)) return -EFAULT;
        return 7;
      }
      case PROBE_IOC_GET_FD: {
        int p[2];
        if (pipe(p) != 0) return -errno;
        EXPECT_EQ(write(p[1], "from model", 10), 10);
        close(p[1]);
        int there = call.give_fd(p[0]);
        close(p[0]);  // the model keeps its own copy until it is done with it
        if (there < 0) return -EIO;
        if (!call.write_memory(call.arg(), &there, sizeof there)) {
          std::lock_guard<std::mutex> lock(mutex_);
          ++writes_refused_after_fd;
          return -EFAULT;
        }
        return 0;
      }
      case PROBE_IOC_TOUCH: {
        int32_t value = 0;
        int result = call.read_memory(call.arg(), &value, sizeof value) ? 1 : 0;
        value = 77;
        if (call.write_memory(call.arg(), &value, sizeof value)) result += 2;
        return result;
      }
      case PROBE_IOC_REREAD: {
        int32_t v = 0, r = 0, both[2] = {};
        if (!call.read_memory(call.arg(), &v, sizeof v)) return -EFAULT;
        v *= 10;
        if (!call.write_memory(call.arg(), &v, sizeof v)) return -EFAULT;
        if (!call.read_memory(call.arg(), &r, sizeof r) || !call.read_memory(call.arg(), both, sizeof both))
          return -EFAULT;
        return r == both[0] ? r * 100 + both[1] : -1;
      }
      case PROBE_IOC_GIVE_AND_FAIL: {
        int p[2];
        if (pipe(p) != 0) return -errno;
        EXPECT_GE(call.give_fd(p[0]), 0);
        close(p[0]);
        close(p[1]);
        return -EIO;
      }
      case PROBE_IOC_ID:
        return static_cast<int>(c.id());
      default:
        return DeviceNode::on_ioctl(c, call);
    }
  }

  int on_mmap(BridgeConnection&, uint64_t offset, uint64_t length, int* memfd,
              uint64_t* map_offset) override {
    if (offset + length > 8192) return -EINVAL;
    *memfd = memfd_;
    *map_offset = offset;
    return 0;
  }

  // Sends from the calling thread, as a model pushing events does.
  bool send_to(uint64_t id, const void* data, size_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = live.find(id);
    return it != live.end() && it->second->send(data, length);
  }

  template <typename Pred>
  bool wait(Pred pred) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return pred(); });
  }

  std::string memory(off_t offset) {
    char buffer[32] = {};
    EXPECT_GT(pread(memfd_, buffer, sizeof buffer - 1, offset), 0);
    return buffer;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<uint64_t> opened, closed;
  std::map<uint64_t, int> flags;
  std::map<uint64_t, BridgeConnection*> live;
  std::string written;

 private:
  int memfd_ = -1;
};

// bridge_probe run with the preload; its lines are read as they come.
class Probe {
 public:
  explicit Probe(std::vector<std::string> args) {
    int out[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    args.insert(args.begin(), BRIDGE_PROBE);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_strings = {std::string("LD_PRELOAD=") + VPHONE_PRELOAD};
    for (char** e = environ; *e; ++e) {
      if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0) env_strings.push_back(*e);
    }
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, BRIDGE_PROBE, &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    out_ = out[0];
  }
  ~Probe() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
  }

  // The rest of the first line starting with "key ", or "(none)" when the
  // probe ended or went quiet first.
  std::string line(const std::string& key) {
    for (;;) {
      size_t end;
      while ((end = buffered_.find('\n')) != std::string::npos) {
        std::string l = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        lines_[l.substr(0, l.find(' '))] = l.find(' ') == std::string::npos ? "" : l.substr(l.find(' ') + 1);
      }
      auto it = lines_.find(key);
      if (it != lines_.end()) return it->second;
      pollfd p{out_, POLLIN, 0};
      char chunk[4096];
      if (poll(&p, 1, 10000) <= 0) return "(none)";
      ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) return "(none)";
      buffered_.append(chunk, static_cast<size_t>(n));
    }
  }

  // Waits for the probe to end; its exit status.
  int finish() {
    int status = -1;
    for (int i = 0; i < 1000; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffered_;
  std::map<std::string, std::string> lines_;
};

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/bridge_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    node_path_ = dir_ + "/dev/input/event0";
    root_ = PhoneRoot::of(dir_);
    std::string error;
    ASSERT_TRUE(bridge_.add_node(root_, "/dev/input/event0", node_, &error)) << error;
  }
  void TearDown() override {
    bridge_.stop();
    std::filesystem::remove_all(dir_);
  }

  std::string dir_;
  PhoneRoot root_;
  std::string node_path_;
  std::shared_ptr<TestNode> node_ = std::make_shared<TestNode>();
  BridgeServer bridge_;
};

TEST_F(BridgeTest, IoctlMmapAndDescriptorsReachTheModelAndOtherFilesAreUntouched) {
  // A node whose path is too long for a socket address.
  std::string long_name = "/" + std::string(60, 'd') + "/" + std::string(60, 'n');
  std::string long_path = dir_ + long_name;
  std::string error;
  ASSERT_TRUE(bridge_.add_node(root_, long_name, node_, &error)) << error;
  std::string file = dir_ + "/plain";
  {
    int fd = open(file.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(write(fd, "plain file", 10), 10);
    close(fd);
  }
  // A socket nobody listens on any more, as a crashed server leaves it.
  std::string stale = dir_ + "/dev/stale";
  {
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, stale.c_str());
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(s);
  }

  Probe probe({"calls", node_path_, long_path, file, stale});
  EXPECT_EQ(probe.line("preload_env"), "unset");  // the program's children run without it
  EXPECT_EQ(probe.line("open"), "0");
  EXPECT_EQ(probe.line("cloexec"), "1");
  EXPECT_EQ(probe.line("exchange"), "7 42 pong:ping");
  EXPECT_EQ(probe.line("get_fd"), "0 from model");
  EXPECT_EQ(probe.line("get_fd_cloexec"), "1");
  // Unmapped and read-only: the model's write is not kept and the program
  // gets EFAULT, whatever the model returned (unmapped: its read failed
  // too); writable: both worked (3). The same after a descriptor was
  // handed out, where the model is told of the refused write (-EFAULT)
  // and the descriptor is not installed.
  const std::string efault = std::to_string(EFAULT);
  EXPECT_EQ(probe.line("touch"), "-1/" + efault + " -1/" + efault + " 3");
  EXPECT_EQ(probe.line("touched"), "77");
  EXPECT_EQ(probe.line("get_fd_read_only"), "-1 " + efault + " no_leak");
  // The argument sent with the call is the caller's memory as the model
  // left it: a read after a write, and one past the declared size, see it.
  EXPECT_EQ(probe.line("reread"), "3004 30 4");
  EXPECT_EQ(probe.line("after_faults"), "7");
  EXPECT_EQ(probe.line("table_grown"), "1");
  EXPECT_EQ(probe.line("close_hidden"), "-1 " + std::to_string(EBADF) + " 7");
  EXPECT_EQ(probe.line("dup2_hidden"), "1 7");
  EXPECT_EQ(probe.line("give_and_fail"), "-1 " + std::to_string(EIO) + " no_leak");
  EXPECT_EQ(probe.line("unknown"), "-1 " + std::to_string(ENOTTY));
  EXPECT_EQ(probe.line("mmap_read"), "model wrote");
  EXPECT_EQ(probe.line("mmap_offset"), "probe wrote");
  EXPECT_EQ(probe.line("mmap_refused"), std::to_string(EINVAL));
  EXPECT_EQ(probe.line("dup"), "7 7 7");
  EXPECT_EQ(probe.line("write"), "5");
  EXPECT_EQ(probe.line("open_2"), "7");
  EXPECT_EQ(probe.line("openat"), "7 7");
  EXPECT_EQ(probe.line("long"), "7");
  EXPECT_EQ(probe.line("file"), "plain file");
  EXPECT_EQ(probe.line("file_ioctl"), "-1 " + std::to_string(ENOTTY));
  EXPECT_EQ(probe.line("missing"), "-1 " + std::to_string(ENOENT));
  EXPECT_EQ(probe.line("stale"), "-1 " + std::to_string(ENXIO));
  EXPECT_EQ(probe.line("fionread"), "3");
  EXPECT_EQ(probe.line("hidden"), "high");
  EXPECT_EQ(probe.line("inheritable_high"), "0");
  EXPECT_EQ(probe.finish(), 0);

  EXPECT_EQ(node_->memory(4096), "probe wrote");
  // calls opens the node five times; every open is closed by the end.
  EXPECT_TRUE(node_->wait([&] { return node_->closed.size() == 5; }));
  std::lock_guard<std::mutex> lock(node_->mutex_);
  EXPECT_EQ(node_->opened.size(), 5u);
  EXPECT_EQ(node_->written, "hello");
  EXPECT_EQ(node_->writes_refused_after_fd, 1);
  EXPECT_EQ(node_->flags[node_->opened[0]], O_RDWR | O_CLOEXEC);
}

TEST_F(BridgeTest, EachOpenerHasItsOwnConnectionAndTheStreamArrivesWholeAndInOrder) {
  Probe probe({"streams", node_path_});
  std::string ids = probe.line("ids");
  ASSERT_TRUE(node_->wait([&] { return node_->opened.size() == 2; }));
  uint64_t first, second;
  {
    std::lock_guard<std::mutex> lock(node_->mutex_);
    first = node_->opened[0];
    second = node_->opened[1];
    EXPECT_NE(first, second);
    EXPECT_EQ(ids, std::to_string(first) + " " + std::to_string(second));
    EXPECT_EQ(node_->flags[first], O_RDWR);
    EXPECT_EQ(node_->flags[second], O_RDONLY | O_NONBLOCK);
  }
  EXPECT_EQ(probe.line("nonblock_read"), "-1 " + std::to_string(EAGAIN));
  EXPECT_EQ(probe.line("nonblock_flag"), "1");

  // More than the socket holds, so part of it waits in the bridge's queue.
  for (uint64_t seq = 0; seq < kProbeRecords; ++seq) {
    ProbeRecord r{seq, seq * 3 + 1, 0};
    ASSERT_TRUE(node_->send_to(first, &r, sizeof r));
  }
  EXPECT_EQ(probe.line("stream"), std::to_string(kProbeRecords) + " whole ordered");
  EXPECT_EQ(probe.line("hammer"), "400");

  EXPECT_EQ(probe.line("closed_second"), "");
  EXPECT_TRUE(node_->wait([&] {
    return std::find(node_->closed.begin(), node_->closed.end(), second) != node_->closed.end();
  }));
  EXPECT_FALSE(node_->send_to(second, "y", 1));  // gone with its descriptor
  EXPECT_TRUE(node_->send_to(first, "x", 1));
  EXPECT_EQ(probe.line("after_close"), "1 x");
  EXPECT_EQ(probe.finish(), 0);
}

TEST_F(BridgeTest, ARemovedNodeEndsItsConnections) {
  Probe probe({"removal", node_path_});
  EXPECT_EQ(probe.line("opened"), "0");
  ASSERT_TRUE(node_->wait([&] { return node_->opened.size() == 1; }));
  bridge_.remove_node("/dev/input/event0");
  struct stat st;
  EXPECT_NE(lstat(node_path_.c_str(), &st), 0);
  EXPECT_EQ(probe.line("eof"), "0");
  EXPECT_EQ(probe.line("ioctl_after"), "-1 " + std::to_string(ENODEV));
  EXPECT_EQ(probe.line("reopen"), "-1 " + std::to_string(ENOENT));
  EXPECT_EQ(probe.finish(), 0);
  EXPECT_TRUE(node_->wait([&] { return node_->closed.size() == 1; }));
}

TEST(BridgeServerTest, RefusesANodeOverAFileThatIsNotASocket) {
  char tmpl[] = "/tmp/bridge_test.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string path = std::string(tmpl) + "/fb0";
  close(open(path.c_str(), O_WRONLY | O_CREAT, 0644));
  BridgeServer bridge;
  std::string error;
  EXPECT_FALSE(bridge.add_node(PhoneRoot::of(tmpl), "/fb0", std::make_shared<DeviceNode>(), &error));
  EXPECT_NE(error.find("not a socket"), std::string::npos) << error;
  struct stat st;
  EXPECT_TRUE(lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode));  // left alone
  std::filesystem::remove_all(tmpl);
}

}  // namespace
}  // namespace vphone
