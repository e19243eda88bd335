// The hardware modules' request socket: one line in, one line out, and
// nothing for a request that breaks the rules.
#include "hal_service.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "service_client.h"

namespace vphone {
namespace {

// Runs a real HalService on a socket in a fresh temporary directory and talks to it as a client
// would. The handler stores the request in seen_, so a test can tell a refused request, which
// leaves seen_ empty, from one that was answered. The last test needs no service and checks the
// two parsing helpers alone.
class HalServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this has to be a writable array.
    char dir[] = "/tmp/hal_service_testXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = dir_ + "/socket";
    std::string error;
    // The handler runs on the service's thread and writes seen_ through this, so TearDown stops
    // the service first.
    ASSERT_TRUE(service_.start(PhoneRoot::of(dir_), "/socket", [this](const std::string& line) {
      seen_ = line;
      return "got " + line + "\nsecond line dropped";
    }, &error)) << error;
  }
  void TearDown() override {
    service_.stop();
    std::filesystem::remove_all(dir_);
  }

  std::string dir_, path_, seen_;
  HalService service_;
};

TEST_F(HalServiceTest, AnswersOneLineWithOneLine) {
  char reply[64];
  // "got init 2" is 10 bytes; the handler's text after its newline must not arrive.
  ASSERT_EQ(vphone_client::request_line(path_.c_str(), "init 2\n", reply, sizeof reply), 10);
  EXPECT_STREQ(reply, "got init 2");
}

TEST_F(HalServiceTest, RefusesOverlongAndBinaryRequestsWithoutReply) {
  char reply[64];
  std::string overlong(HalService::kMaxRequest + 10, 'x');
  overlong += "\n";
  EXPECT_EQ(vphone_client::request_line(path_.c_str(), overlong.c_str(), reply, sizeof reply), -1);
  // A request holding a NUL byte: sent by hand, as request_line stops at it.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The length is given as 8 because strlen would stop at the NUL after "in".
  ASSERT_EQ(send(fd, "in\0it 0\n", 8, 0), 8);
  char c;
  // Zero means the service closed the connection without sending a byte.
  EXPECT_EQ(recv(fd, &c, 1, 0), 0);
  close(fd);
  EXPECT_EQ(seen_, "");
}

TEST(HalRequest, SplitsWordsAndReadsBoundedIntegers) {
  EXPECT_EQ(split_request("saved 1 /data/camera/a.png"),
            (std::vector<std::string>{"saved", "1", "/data/camera/a.png"}));
  // Two spaces enclose an empty word, which is kept.
  EXPECT_EQ(split_request("init  2"), (std::vector<std::string>{"init", "", "2"}));
  struct Case {
    const char* text;
    bool ok;
    int value;
  } cases[] = {{"0", true, 0},          {"-19", true, -19},         {"2147483647", true, 2147483647},
               {"2147483648", false, 0}, {"-2147483649", false, 0}, {"", false, 0},
               {"-", false, 0},          {"1x", false, 0},          {" 1", false, 0}};
  for (const Case& c : cases) {
    int value = 12345;
    EXPECT_EQ(parse_request_int(c.text, &value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

}  // namespace
}  // namespace vphone
