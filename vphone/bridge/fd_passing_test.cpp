// Descriptors passed over a socket arrive as working descriptors; a
// receiver keeps the first and never leaks the rest.
#include "fd_passing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Sends `data` with every descriptor of `fds` in one SCM_RIGHTS message, as a
// misbehaving peer may.
void send_fds(int socket, const char* data, const std::vector<int>& fds) {
  iovec iov{const_cast<char*>(data), strlen(data)};
  // CMSG_SPACE counts the padding after the payload, while cmsg_len below uses CMSG_LEN, which
  // leaves it out. With three descriptors on a 64-bit host the buffer has 32 bytes and cmsg_len is
  // 28, so (28 - 16) / 4 gives three. A length of 32 would turn the padding into a fourth
  // descriptor, number 0.
  std::vector<char> control(CMSG_SPACE(sizeof(int) * fds.size()));
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control.data();
  msg.msg_controllen = control.size();
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
  memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
  // A failed ASSERT returns from this helper only; the calling test goes on.
  ASSERT_EQ(sendmsg(socket, &msg, 0), static_cast<ssize_t>(iov.iov_len));
}

// True when every write end of the pipe whose read end is `read_end` is closed.
bool writers_gone(int read_end) {
  // With no writer left, poll reports POLLHUP at once and read returns 0, the end of file. With a
  // writer left and the pipe empty, poll returns 0 and the read, which would block, is skipped.
  pollfd p{read_end, POLLIN, 0};
  char byte;
  return poll(&p, 1, 0) == 1 && read(read_end, &byte, 1) == 0;
}

// Gives each test a connected socket pair, on which SOCK_SEQPACKET keeps message boundaries, and
// two pipes whose write ends are passed across.
class FdPassing : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets_), 0);
    ASSERT_EQ(pipe2(kept_, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(extra_, O_CLOEXEC), 0);
  }
  void TearDown() override {
    for (int fd : {sockets_[0], sockets_[1], kept_[0], kept_[1], extra_[0], extra_[1]}) {
      if (fd >= 0) close(fd);
    }
  }
  // -1 means not open: TearDown skips it, so a SetUp that failed halfway cleans up, and a test
  // that closes an end early stores -1 to prevent a second close.
  int sockets_[2] = {-1, -1};
  int kept_[2] = {-1, -1};
  int extra_[2] = {-1, -1};
};

TEST_F(FdPassing, FramedDescriptorArrivesAndWorks) {
  vphone::FdFrame frame;
  int header = 7;
  vphone::frame_with_fd(&frame, &header, sizeof header, "ab", 2, kept_[1]);
  ASSERT_EQ(sendmsg(sockets_[0], &frame.msg, 0), static_cast<ssize_t>(sizeof header + 2));

  int got_header = 0;
  char got_bytes[2] = {};
  iovec iov[2] = {{&got_header, sizeof got_header}, {got_bytes, sizeof got_bytes}};
  int fd = -1, flags = -1;
  EXPECT_EQ(vphone::receive_with_fd(sockets_[1], iov, 2, MSG_CMSG_CLOEXEC, &fd, close, &flags),
            static_cast<ssize_t>(sizeof header + 2));
  EXPECT_EQ(got_header, 7);
  EXPECT_EQ(std::string(got_bytes, 2), "ab");
  EXPECT_EQ(flags & (MSG_TRUNC | MSG_CTRUNC), 0);
  ASSERT_GE(fd, 0);
  // Both ends live in this process and kept_[1] is still open, so the received descriptor must
  // have a number of its own.
  EXPECT_NE(fd, kept_[1]);
  // Close-on-exec belongs to a descriptor, not to the open pipe behind it, so it comes from
  // MSG_CMSG_CLOEXEC and not from kept_[1].
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  ASSERT_EQ(write(fd, "x", 1), 1);  // the received copy writes into our pipe
  char byte = 0;
  EXPECT_EQ(read(kept_[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'x');
  close(fd);
}

TEST_F(FdPassing, FurtherDescriptorsAreClosed) {
  // The kernel installs a new descriptor for every entry, also for a repeated one, so the receiver
  // gets three and has two to close.
  send_fds(sockets_[0], "m", {kept_[1], extra_[1], extra_[1]});
  char byte;
  iovec iov{&byte, 1};
  int fd = -1;
  EXPECT_EQ(vphone::receive_with_fd(sockets_[1], &iov, 1, 0, &fd, close), 1);
  ASSERT_GE(fd, 0);
  // Our own write end has to go first, or the pipe would still have a writer whatever the receiver
  // did.
  close(extra_[1]);
  extra_[1] = -1;
  EXPECT_TRUE(writers_gone(extra_[0]));  // both received copies were closed
  close(kept_[1]);
  kept_[1] = -1;
  EXPECT_FALSE(writers_gone(kept_[0]));  // the first one is ours
  close(fd);
}

TEST_F(FdPassing, ReceiverThatWantsNoneClosesAll) {
  send_fds(sockets_[0], "m", {extra_[1]});
  char byte;
  iovec iov{&byte, 1};
  // With a null `fd` even the first descriptor goes to close_fd.
  EXPECT_EQ(vphone::receive_with_fd(sockets_[1], &iov, 1, 0, nullptr, close), 1);
  close(extra_[1]);
  extra_[1] = -1;
  EXPECT_TRUE(writers_gone(extra_[0]));
}

TEST_F(FdPassing, MessageWithoutDescriptorGivesNone) {
  vphone::FdFrame frame;
  vphone::frame_with_fd(&frame, "z", 1, nullptr, 0, -1);
  ASSERT_EQ(sendmsg(sockets_[0], &frame.msg, 0), 1);
  char byte = 0;
  iovec iov{&byte, 1};
  // Starts at a value other than -1 to show that the receive itself resets it.
  int fd = 5;
  EXPECT_EQ(vphone::receive_with_fd(sockets_[1], &iov, 1, 0, &fd, close), 1);
  EXPECT_EQ(byte, 'z');
  EXPECT_EQ(fd, -1);
}

}  // namespace
