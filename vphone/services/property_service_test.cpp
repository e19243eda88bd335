// The property service over its socket, spoken to by the platform
// library's own request code where it can be and by hand where a request
// must be one the library would never send.
#include "property_service.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "service_client.h"

using vphone::PhoneRoot;
using vphone::PropertyService;

namespace {

struct Reply {
  bool closed_without_reply = false;
  std::string line;  // without its newline
};

class PropertyServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = testing::TempDir() + "/props-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    service_.on_power([this](const std::string& value) {
      std::lock_guard<std::mutex> lock(mutex_);
      power_.push_back(value);
    });
    std::string error;
    ASSERT_TRUE(service_.start(PhoneRoot::of(dir_), "/", &error)) << error;
    path_ = dir_ + "/property_service";
  }
  void TearDown() override {
    service_.stop();
    rmdir(dir_.c_str());
  }

  int open_connection() {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd);
      return -1;
    }
    timeval tv{10, 0};  // far beyond the service's own time-out
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
  }
  // Everything the service sends until it closes.
  static std::string read_to_end(int fd) {
    std::string got;
    char buf[256];
    for (;;) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) {
        if (n < 0) got += "<recv error " + std::to_string(errno) + ">";
        break;
      }
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
  std::string raw(const std::string& request) {
    int fd = open_connection();
    if (fd < 0) return "<no connection>";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string got = read_to_end(fd);
    close(fd);
    return got;
  }
  // Through the platform library's request code, as property_get does.
  int client(const std::string& request, std::string* reply) {
    char buf[128];
    int n = vphone_client::request_line(path_.c_str(), request.c_str(), buf, sizeof buf);
    *reply = buf;
    return n;
  }

  std::string dir_, path_;
  PropertyService service_{{{"ro.product.model", "VP-720"}, {"persist.modem.l.enable", "1"}}};
  std::mutex mutex_;
  std::vector<std::string> power_;
};

TEST_F(PropertyServiceTest, GetAnswersProfileValuesAndEmptyForUnset) {
  std::string reply;
  EXPECT_EQ(client("get ro.product.model\n", &reply), 6);
  EXPECT_EQ(reply, "VP-720");
  EXPECT_EQ(client("get ro.modem.l.count\n", &reply), 0);
  EXPECT_EQ(reply, "");
}

TEST_F(PropertyServiceTest, SetStoresAndLaterGetsSeeIt) {
  std::string reply;
  ASSERT_EQ(client("set persist.sys.test hello world\n", &reply), 2);
  EXPECT_EQ(reply, "ok");
  EXPECT_EQ(service_.get("persist.sys.test"), "hello world");
  client("get persist.sys.test\n", &reply);
  EXPECT_EQ(reply, "hello world");
  // vphone's side changes values while the phone runs.
  EXPECT_TRUE(service_.set("persist.modem.l.enable", "0"));
  client("get persist.modem.l.enable\n", &reply);
  EXPECT_EQ(reply, "0");
  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_TRUE(power_.empty());
}

TEST_F(PropertyServiceTest, PowerControlReachesTheHandlerAndIsStored) {
  std::string reply;
  ASSERT_GE(client("set sys.powerctl reboot,recovery\n", &reply), 0);
  EXPECT_EQ(reply, "ok");
  // The handler runs after the reply; stopping the service waits for it.
  service_.stop();
  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_EQ(power_, std::vector<std::string>{"reboot,recovery"});
  EXPECT_EQ(service_.get("sys.powerctl"), "reboot,recovery");
}

TEST_F(PropertyServiceTest, BadRequestsAreRefused) {
  const std::string value91(91, 'v');
  struct Case {
    const char* name;
    std::string request;
    std::string reply;  // everything the service sends before it closes
  } cases[] = {
      {"longest value", "set a.b " + value91 + "\n", "ok\n"},
      {"value of 92 bytes", "set a.b " + value91 + "v\n", "error bad value\n"},
      {"key of 32 characters", "set " + std::string(32, 'k') + " v\n", "error bad key\n"},
      {"key with a leading dot", "set .a v\n", "error bad key\n"},
      {"key with a doubled dot", "set a..b v\n", "error bad key\n"},
      {"key with a slash", "set a/b v\n", "error bad key\n"},
      {"set without a value", "set a.b\n", "error missing value\n"},
      {"unknown verb", "del a.b\n", "error unknown request\n"},
      {"NUL inside a value", std::string("set a.b x\0y\n", 12), "error bad value\n"},
      {"line over the size limit", "set a.b " + std::string(600, 'x'), "error request too long\n"},
      // A refused get is closed without a reply: the caller keeps its default.
      {"get of a bad key", "get a b\n", ""},
      {"overlong get", "get " + std::string(600, 'k'), ""},
      {"half a line, then the end", "get ro.product.model", ""},
  };
  for (const Case& c : cases) {
    int fd = open_connection();
    ASSERT_GE(fd, 0);
    send(fd, c.request.data(), c.request.size(), MSG_NOSIGNAL);
    if (c.request.back() != '\n' && c.request.size() < 512) shutdown(fd, SHUT_WR);
    EXPECT_EQ(read_to_end(fd), c.reply) << c.name;
    close(fd);
  }
  EXPECT_EQ(service_.get("a.b"), value91);
}

// The list is as long as the properties are many: far more than a socket
// takes at once reaches a client that reads it, in key order, while
// other clients are still served.
TEST_F(PropertyServiceTest, ListGivesEveryPropertyByKeyHoweverMany) {
  std::string reply;
  ASSERT_EQ(client("set persist.sys.test two words\n", &reply), 2);
  std::vector<std::string> lines;
  auto collect = [](const char* text, void* cookie) {
    static_cast<std::vector<std::string>*>(cookie)->push_back(text);
  };
  EXPECT_EQ(vphone_client::request_lines(path_.c_str(), "list\n", collect, &lines), 3);
  EXPECT_EQ(lines, (std::vector<std::string>{"persist.modem.l.enable 1", "persist.sys.test two words",
                                             "ro.product.model VP-720"}));

  for (int i = 0; i < 8000; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "test.many.%05d", i);
    ASSERT_TRUE(service_.set(key, std::string(91, 'v')));
  }
  // A client that has asked and not read yet holds up nobody.
  int slow = open_connection();
  ASSERT_GE(slow, 0);
  send(slow, "list\n", 5, MSG_NOSIGNAL);
  EXPECT_EQ(client("get ro.product.model\n", &reply), 6);
  lines.clear();
  EXPECT_EQ(vphone_client::request_lines(path_.c_str(), "list\n", collect, &lines), 8003);
  ASSERT_EQ(lines.size(), 8003u);
  EXPECT_EQ(lines[2], "ro.product.model VP-720");
  EXPECT_EQ(lines[3], "test.many.00000 " + std::string(91, 'v'));
  EXPECT_EQ(lines[8002], "test.many.07999 " + std::string(91, 'v'));
  std::string slow_reply = read_to_end(slow);
  close(slow);
  std::string whole;
  for (const std::string& line : lines) whole += line + "\n";
  EXPECT_EQ(slow_reply, whole + "\n");
}

TEST_F(PropertyServiceTest, SilentClientIsTimedOutWithoutHoldingUpOthers) {
  int silent = open_connection();
  ASSERT_GE(silent, 0);
  int partial = open_connection();
  ASSERT_GE(partial, 0);
  send(partial, "get ro.pro", 10, MSG_NOSIGNAL);
  std::string reply;
  EXPECT_EQ(client("get ro.product.model\n", &reply), 6);
  EXPECT_EQ(reply, "VP-720");
  // Both are closed by the service, with nothing sent: a receive error
  // here would mean our own 10 s time-out struck first.
  EXPECT_EQ(read_to_end(silent), "");
  EXPECT_EQ(read_to_end(partial), "");
  close(silent);
  close(partial);
}

TEST_F(PropertyServiceTest, ManySilentClientsCannotLockOthersOut) {
  std::vector<int> silent;
  for (int i = 0; i < 40; ++i) {
    int fd = open_connection();
    ASSERT_GE(fd, 0);
    silent.push_back(fd);
  }
  std::string reply;
  EXPECT_EQ(client("get ro.product.model\n", &reply), 6);
  for (int fd : silent) close(fd);
}

TEST(PropertyServiceLocal, SetFromVphoneFollowsTheSameRules) {
  PropertyService service({});
  EXPECT_FALSE(service.set("a.b", std::string(92, 'x')));
  EXPECT_FALSE(service.set("a b", "x"));
  EXPECT_FALSE(service.set("a.b", "two\nlines"));
  EXPECT_EQ(service.get("a.b"), "");
  EXPECT_TRUE(service.set("a.b", ""));
  EXPECT_TRUE(service.set("a-b_c@d:e.1", std::string(91, 'x')));
}

}  // namespace
