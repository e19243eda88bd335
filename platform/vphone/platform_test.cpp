// The platform calls behave as on a phone when their service is missing,
// and speak the service protocol when it is there.
#include <cutils/properties.h>
#include <cutils/sockets.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "service_client.h"

// No service answers here, so request_line fails and property_get copies the default: "fallback"
// has 8 characters, and a null default counts as an empty string.
TEST(PropertyGet, FallsBackToDefaultWithoutService) {
  char value[PROPERTY_VALUE_MAX];
  EXPECT_EQ(property_get("ro.product.model", value, "fallback"), 8);
  EXPECT_STREQ(value, "fallback");
  EXPECT_EQ(property_get("ro.product.model", value, nullptr), 0);
  EXPECT_STREQ(value, "");
}

// One byte of the value buffer belongs to the terminator, so the 200 characters are cut to
// PROPERTY_VALUE_MAX - 1.
TEST(PropertyGet, OverlongDefaultIsCutToTheValueLimit) {
  char value[PROPERTY_VALUE_MAX];
  std::string long_default(200, 'x');
  EXPECT_EQ(property_get("a.b", value, long_default.c_str()), PROPERTY_VALUE_MAX - 1);
}

static int listen_abstract(const std::string& name) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The name starts after a zero byte, left by the cleared address, which marks it as abstract.
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  // Every byte within the length is part of an abstract name, so the length must stop at the
  // name's end; passing sizeof addr would bind a different, zero-padded name.
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(SocketLocalClient, ConnectsToAbstractName) {
  // The process id keeps test runs going on at the same time from binding the same name.
  std::string name = "ftplatform-test-" + std::to_string(getpid());
  int server = listen_abstract(name);
  ASSERT_GE(server, 0);
  // The connection waits in the listen backlog, so connecting succeeds before accept is called on
  // this same thread.
  int client = socket_local_client(name.c_str(), ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
  ASSERT_GE(client, 0);
  int accepted = accept(server, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  ASSERT_EQ(write(client, "hi", 2), 2);
  char buf[2];
  ASSERT_EQ(read(accepted, buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), "hi");
  close(accepted);
  close(client);
  close(server);
}

TEST(SocketLocalClient, MissingNameFails) {
  errno = 0;
  EXPECT_EQ(socket_local_client("ftplatform-nobody-listens", ANDROID_SOCKET_NAMESPACE_ABSTRACT,
                                SOCK_STREAM),
            -1);
  // Linux refuses a connection to an unbound abstract name; a missing filesystem path would give
  // ENOENT instead.
  EXPECT_EQ(errno, ECONNREFUSED);
}

TEST(RequestLine, ReplyIsCutToTheBufferAndStopsAtNewline) {
  std::string path = testing::TempDir() + "/svc-" + std::to_string(getpid());
  // A socket file left by an earlier run would make bind fail.
  unlink(path.c_str());
  int server = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(server, 1), 0);
  std::string seen;
  // request_line blocks until its reply comes, so the service side needs its own thread.
  std::thread service([&] {
    int c = accept(server, nullptr, nullptr);
    char buf[64];
    ssize_t n = read(c, buf, sizeof buf);
    seen.assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
    const char reply[] = "0123456789abcdef\nignored";
    (void)!write(c, reply, sizeof reply - 1);
    close(c);
  });
  char reply[8];
  // The 8-byte buffer holds 7 of the line's 16 characters and the terminator; the rest, up to the
  // newline, is read and dropped.
  EXPECT_EQ(vphone_client::request_line(path.c_str(), "get x\n", reply, sizeof reply), 7);
  EXPECT_STREQ(reply, "0123456");
  // Joining first makes the service thread's write to `seen` complete before it is read here.
  service.join();
  EXPECT_EQ(seen, "get x\n");
  close(server);
  unlink(path.c_str());
}
