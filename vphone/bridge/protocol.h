// The device bridge's wire format, shared by vphone's bridge server and
// libvphone-preload.so. Plain C++ with no library dependencies: the preload
// includes it too.
//
// Opening a node: the preload connects a SOCK_STREAM socket to the node (the
// data channel: whatever the program reads and writes on its descriptor),
// creates a SOCK_SEQPACKET socket pair for the control channel, and sends a
// Hello on the data channel carrying one end of the pair (SCM_RIGHTS). The
// server answers kWelcome with the connection's id on the control channel.
//
// A node may ask for write() calls too (kWelcome's b has kWriteCalls): the
// preload then sends kWrite for each write on such a descriptor and serves
// peeks of the buffer until kResult, whose status is write()'s result, so
// that a driver's answer to a write (a count other than the length, an
// error) reaches the program as the kernel would return it.
//
// ioctl and mmap: the preload sends kIoctl / kMmap and then serves the
// server's requests (kPeek, kPoke, kFd) until the call ends with kResult
// (or kMmapFd for a successful mmap). What the driver will surely read
// comes with the call: a kIoctl whose request has the write direction and
// a size of at most kMaxInline carries that many bytes at its argument
// after the Message, and a kWrite of at most kMaxInline bytes carries
// them; the server reads those without a peek. When they cannot be read
// (a bad address) the Message goes alone and a peek fails as before. The
// framebuffer's two requests from before the direction bits,
// FBIOPUT_VSCREENINFO and FBIOPAN_DISPLAY, carry their fb_var_screeninfo
// the same way (the driver reads it whole).
//
// A kPoke whose status is kPokeAnswer is answered with kPokeDone; any
// other kPoke is not answered: the preload writes the bytes and, when it
// cannot (EFAULT), ends the call with EFAULT whatever kResult says, as a
// driver whose copy to the caller fails returns EFAULT. The server asks
// for the answer once the call has handed out a descriptor, so that a
// model keeps no record of a descriptor the program will not get.
//
// Exactly one call is in flight per
// control channel; every message is one Message, except that a kPoke is
// followed by one message holding the bytes and a kPeekData reply carries
// the bytes after its Message.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include "fd_passing.h"

namespace vphone::wire {

constexpr uint32_t kHelloMagic = 0x31425056;  // "VPB1"

// `long_bytes` is sizeof(long) in the program: 4 for the phone's 32-bit
// processor, 8 for a workstation build. The records an ioctl or read
// passes (input events, the framebuffer's and ADF's) have that caller's
// layout, as a kernel serves a 32-bit process in its compat layout.
struct Hello {
  uint32_t magic;
  int32_t open_flags;
  uint32_t long_bytes;
};

enum MessageType : uint32_t {
  kWelcome = 1,  // server: a = connection id
  kIoctl,        // preload: a = request, b = argument
  kMmap,         // preload: a = offset, b = length
  kPeek,         // server: read a..a+b of the caller's memory
  kPeekData,     // preload: status 0 and the bytes, or status -errno alone
  kPoke,         // server: write b bytes at a; the bytes follow as one message
  kPokeDone,     // preload: status 0 or -errno
  kFd,           // server: a descriptor for the caller (SCM_RIGHTS)
  kFdNumber,     // preload: status 0 and a = the descriptor's number there
  kResult,       // server: the call's end, status = result or -errno
  kMmapFd,       // server: the memory to map (SCM_RIGHTS) at offset a
  kWrite,        // preload: write b bytes from address a (nodes with kWriteCalls)
};

// kPoke's status: the server waits for kPokeDone.
constexpr int32_t kPokeAnswer = 1;

// kWelcome's b: what the node wants to see as calls.
constexpr uint64_t kWriteCalls = 1;

struct Message {
  uint32_t type;
  int32_t status;
  uint64_t a;
  uint64_t b;
};

// Largest peek or poke in one exchange; the server splits bigger accesses.
constexpr size_t kMaxChunk = 32768;
// Largest argument sent with its call.
constexpr size_t kMaxInline = 4096;

// The frame of one message as both sides send it: the fixed part, extra
// bytes, and a descriptor passed along (SCM_RIGHTS) when `pass_fd` >= 0.
using OutgoingMessage = FdFrame;

inline void frame_message(OutgoingMessage* out, const Message* message, const void* extra,
                          size_t extra_length, int pass_fd) {
  frame_with_fd(out, message, message ? sizeof(Message) : 0, extra, extra_length, pass_fd);
}

}  // namespace vphone::wire
