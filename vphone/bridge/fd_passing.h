// Passing descriptors over Unix sockets (SCM_RIGHTS): the framing of a
// message that carries one descriptor, and a receive that keeps the first
// descriptor a message carries and closes every further one. Used by the
// bridge server, the preload library and the modem control service.
//
// Header only and plain libc: the preload library, which must not need the
// C++ runtime, and a forked child that may only make system calls use it.
#pragma once

#include <errno.h>
#include <stddef.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>

namespace vphone {

// The most descriptors one receive takes in; the kernel closes any beyond.
constexpr size_t kMaxPassedFds = 4;

// One message to send: up to two runs of bytes and, when `pass_fd` >= 0,
// that descriptor. `iov` and `control` hold what `msg` points to, so the
// frame must outlive the sendmsg.
struct FdFrame {
  iovec iov[2];
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  msghdr msg;
};

inline void frame_with_fd(FdFrame* out, const void* first, size_t first_length,
                          const void* second, size_t second_length, int pass_fd) {
  memset(out, 0, sizeof *out);
  size_t count = 0;
  if (first_length > 0) out->iov[count++] = {const_cast<void*>(first), first_length};
  if (second_length > 0) out->iov[count++] = {const_cast<void*>(second), second_length};
  out->msg.msg_iov = out->iov;
  out->msg.msg_iovlen = count;
  if (pass_fd >= 0) {
    out->msg.msg_control = out->control;
    out->msg.msg_controllen = sizeof out->control;
    cmsghdr* cmsg = CMSG_FIRSTHDR(&out->msg);
    cmsg->cmsg_level = SOL_SOCKET;
    cmsg->cmsg_type = SCM_RIGHTS;
    cmsg->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(cmsg), &pass_fd, sizeof(int));
  }
}

// Receives one message into `iov` (recvmsg with `flags`, retried on EINTR;
// add MSG_CMSG_CLOEXEC for close-on-exec descriptors). The first
// descriptor it carries goes to `*fd` (-1 when none); every further one,
// and all of them when `fd` is null, is closed with `close_fd`. The
// message's flags (MSG_TRUNC, MSG_CTRUNC) go to `*msg_flags` when given.
// Returns recvmsg's result.
inline ssize_t receive_with_fd(int socket, iovec* iov, size_t iov_count, int flags, int* fd,
                               int (*close_fd)(int), int* msg_flags = nullptr) {
  if (fd) *fd = -1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxPassedFds)];
  msghdr msg;
  memset(&msg, 0, sizeof msg);
  msg.msg_iov = iov;
  msg.msg_iovlen = iov_count;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  do n = recvmsg(socket, &msg, flags);
  while (n < 0 && errno == EINTR);
  if (msg_flags) *msg_flags = n < 0 ? 0 : msg.msg_flags;
  if (n < 0) return n;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int got;
      memcpy(&got, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
      if (fd && *fd < 0) *fd = got;
      else close_fd(got);
    }
  }
  return n;
}

}  // namespace vphone
