// The sandbox's seccomp filter, loaded into a child process of the test:
// each refused call fails with EPERM before the kernel looks at its
// arguments, and the calls a program makes still work.
#include "seccomp_filter.h"

#include <gtest/gtest.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace {

TEST(SeccompFilter, RefusesEveryListedCallAndAllowsTheRest) {
  std::vector<sock_filter> program = vphone::seccomp_program();
  const std::vector<vphone::RefusedCall>& refused = vphone::refused_calls();
  ASSERT_FALSE(refused.empty());
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    sock_fprog fprog{static_cast<unsigned short>(program.size()), program.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &fprog) != 0) {
      _exit(100);
    }
    // Arguments no kernel accepts (bad addresses, descriptors, counts):
    // without the filter each call fails with another error, or as root
    // does nothing harmful.
    for (const vphone::RefusedCall& call : refused) {
      errno = 0;
      long r = syscall(call.number, -1L, 1000L, 0L, 0L, 0L, 0L);
      int err = r < 0 ? errno : 0;
      if (write(report[1], &err, sizeof err) != sizeof err) _exit(101);
    }
    _exit(getppid() > 0 && syscall(SYS_getpid) > 0 ? 0 : 102);
  }
  close(report[1]);
  for (const vphone::RefusedCall& call : refused) {
    int err = -1;
    ASSERT_EQ(read(report[0], &err, sizeof err), static_cast<ssize_t>(sizeof err)) << call.name;
    EXPECT_EQ(err, EPERM) << call.name;
  }
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(SeccompFilter, IsReadableFromItsDescriptor) {
  std::string error;
  int fd = vphone::seccomp_program_fd(&error);
  ASSERT_GE(fd, 0) << error;
  std::vector<sock_filter> program = vphone::seccomp_program();
  std::vector<sock_filter> read_back(program.size() + 1);
  ssize_t n = read(fd, read_back.data(), read_back.size() * sizeof(sock_filter));
  close(fd);
  ASSERT_EQ(n, static_cast<ssize_t>(program.size() * sizeof(sock_filter)));
  EXPECT_EQ(memcmp(read_back.data(), program.data(), static_cast<size_t>(n)), 0);
}

}  // namespace
