// The event reader over FIFOs standing in for event devices at
// /dev/input of a bench (the phone's path, in the bench's private mount
// namespace): a FIFO delivers whole records as an evdev node does, and
// closing its writer is the hang-up of an unplugged device. Each test ends
// by unplugging every device, which the reader drops, as the phone's does.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "graphics/graphics.h"
#include "platform/testing/test_log.h"
#include "vphone/testbed/testbed.h"

namespace {

class Events : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bench_.ok()) << bench_.error();
    dir_ = bench_.host_path("/dev/input");
    ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
    log_capture::clear();
  }
  void TearDown() override {
    for (auto& [name, fd] : writers_) close(fd);
    input_event ev{};
    for (int i = 0; i < 100 && ev_device_count() > 0; ++i) ev_get_input(&ev, 1);
    ASSERT_EQ(ev_device_count(), 0) << "an unplugged device stayed in the table";
  }
  // A device node with a writer held open, so the reader's open does not
  // block; returns the writer.
  int add_device(const std::string& name) {
    std::string path = dir_ + "/" + name;
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    int w = open(path.c_str(), O_RDWR | O_NONBLOCK);
    EXPECT_GE(w, 0);
    writers_.push_back({name, w});
    return w;
  }
  static void send(int writer, uint16_t type, uint16_t code, int32_t value) {
    input_event ev{};
    ev.type = type;
    ev.code = code;
    ev.value = value;
    ASSERT_EQ(write(writer, &ev, sizeof ev), static_cast<ssize_t>(sizeof ev));
  }
  // The "event*" names in the order the directory yields them.
  std::vector<std::string> directory_order() {
    std::vector<std::string> names;
    DIR* d = opendir(dir_.c_str());
    while (dirent* e = readdir(d))
      if (std::string(e->d_name).rfind("event", 0) == 0) names.push_back(e->d_name);
    closedir(d);
    return names;
  }
  static std::string name_of(int fd) {
    char link[64], target[512];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n < 0) return "";
    target[n] = 0;
    std::string t = target;
    return t.substr(t.rfind('/') + 1);
  }
  int writer(const std::string& name) {
    for (auto& [n, fd] : writers_)
      if (n == name) return fd;
    return -1;
  }
  vphone::Testbed bench_{""};
  std::string dir_;
  std::vector<std::pair<std::string, int>> writers_;
};

TEST_F(Events, OpensOnlyEventNodesAndAtMostSixteen) {
  for (int i = 0; i < 20; ++i) add_device("event" + std::to_string(i));
  ASSERT_EQ(std::system(("touch '" + dir_ + "/mouse0'").c_str()), 0);
  ASSERT_EQ(symlink("/nonexistent", (dir_ + "/event99").c_str()), 0);  // cannot be opened
  ASSERT_EQ(ev_init(), 0);
  EXPECT_EQ(ev_device_count(), 16);

  // The sixteen served are the first sixteen openable ones in directory
  // order; an event on any other is never returned.
  std::vector<std::string> order;
  for (const std::string& n : directory_order())
    if (n != "event99") order.push_back(n);
  for (int i = 16; i < 20; ++i) send(writer(order[i]), EV_KEY, 114, 1);
  input_event ev{};
  EXPECT_EQ(ev_get_input(&ev, 1), -1);
  send(writer(order[15]), EV_KEY, 115, 1);
  int fd = ev_get_input(&ev, 1);
  EXPECT_EQ(name_of(fd), order[15]);
  EXPECT_EQ(ev.code, 115);
}

TEST_F(Events, NothingPendingReturnsAtOnceAndLeavesTheRecord) {
  add_device("event0");
  ev_init();
  input_event ev{};
  ev.code = 4242;
  EXPECT_EQ(ev_get_input(&ev, 1), -1);
  EXPECT_EQ(ev.code, 4242);
}

TEST_F(Events, LowerTableEntryIsServedFirstAndRecordsPassUnchanged) {
  add_device("event0");
  add_device("event1");
  ev_init();
  std::vector<std::string> order = directory_order();
  send(writer(order[1]), EV_ABS, ABS_MT_POSITION_X, 300);
  send(writer(order[0]), EV_KEY, KEY_POWER, 2);  // repeats pass too
  input_event ev{};
  int first = ev_get_input(&ev, 0);
  EXPECT_EQ(name_of(first), order[0]);
  EXPECT_EQ(ev.type, EV_KEY);
  EXPECT_EQ(ev.value, 2);
  int second = ev_get_input(&ev, 0);
  EXPECT_EQ(name_of(second), order[1]);
  EXPECT_EQ(ev.type, EV_ABS);
  EXPECT_EQ(ev.code, ABS_MT_POSITION_X);
  EXPECT_EQ(ev.value, 300);
  EXPECT_EQ(ev_get_input(&ev, 1), -1);
}

TEST_F(Events, ShortRecordIsDiscarded) {
  int w = add_device("event0");
  ev_init();
  ASSERT_EQ(write(w, "12345", 5), 5);
  input_event ev{};
  EXPECT_EQ(ev_get_input(&ev, 1), -1);
  EXPECT_EQ(ev_device_count(), 1);
}

// Regression: a device that hung up stayed in the table, and every poll
// returned at once for it, so a blocking read spun instead of waiting.
TEST_F(Events, HungUpDeviceIsDroppedAndTheOthersServed) {
  add_device("event0");
  add_device("event1");
  ev_init();
  std::vector<std::string> order = directory_order();
  // Unplug the first device in the table.
  for (auto& [n, fd] : writers_)
    if (n == order[0]) {
      close(fd);
      fd = -1;
    }
  writers_.erase(std::remove_if(writers_.begin(), writers_.end(), [](auto& p) { return p.second < 0; }),
                 writers_.end());
  input_event ev{};
  EXPECT_EQ(ev_get_input(&ev, 1), -1);
  EXPECT_EQ(ev_device_count(), 1);
  EXPECT_TRUE(log_capture::contains("dropped: hang-up")) << log_capture::dump();
  // A blocking call now waits for the live device and gets its event.
  send(writer(order[1]), EV_KEY, KEY_VOLUMEUP, 1);
  int fd = ev_get_input(&ev, 0);
  EXPECT_EQ(name_of(fd), order[1]);
  EXPECT_EQ(ev.code, KEY_VOLUMEUP);
}

TEST_F(Events, MissingDirectoryOpensNothing) {
  ASSERT_EQ(rmdir(dir_.c_str()), 0);
  EXPECT_EQ(ev_init(), 0);
  EXPECT_EQ(ev_device_count(), 0);
  input_event ev{};
  EXPECT_EQ(ev_get_input(&ev, 1), -1);
}

}  // namespace
