// The device bridge, server side: device nodes that need ioctls or mmap
// (input event devices, the framebuffer, ADF, /dev/fm, ...) are Unix
// sockets in the phone's /dev, listened on by vphone. The sandboxed program
// opens them through libvphone-preload.so, which connects instead of
// opening, and forwards ioctl and mmap on such descriptors here.
//
// Each open is one connection (one BridgeConnection). read, write, poll and
// O_NONBLOCK work natively on its data socket: what a model writes with
// send() is what the program reads, byte for byte. ioctl and mmap arrive on
// the connection's control channel and are handed to the node's model,
// which may read and write the caller's memory while it serves them, as
// the kernel's copy_from_user / copy_to_user do, and may hand back
// descriptors.
//
// Threads: one bridge thread accepts connections and calls every model
// callback, one at a time; an ioctl keeps it busy until the model returns.
// send() may be called from any thread, also from inside a callback. A
// connection passed to a callback stays valid until on_close for it has
// returned: a model that keeps connections (to push input events, say)
// drops them in on_close under the same lock its pushing thread takes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "phone_root.h"

namespace vphone {

class BridgeConnection {
 public:
  virtual ~BridgeConnection() = default;
  virtual uint64_t id() const = 0;
  // The flags the program passed to open (O_RDONLY, O_NONBLOCK, ...).
  virtual int open_flags() const = 0;
  // True when the program is a 32-bit build (the phone's own processor):
  // records with longs, pointers or a timeval are then the 32-bit layout.
  virtual bool caller_32bit() const { return false; }
  // Sends bytes to the program's descriptor (what its read() returns),
  // in order, never blocking: what the program has not read yet is queued.
  // Each send of up to kWholeSend bytes reaches the program whole, so a
  // reader whose buffer is a multiple of a record's size never sees a
  // record split (as evdev readers expect). Returns false once the program
  // has closed the descriptor, or when it has left more than a few
  // megabytes unread; then nothing of `data` is sent.
  virtual bool send(const void* data, size_t length) = 0;
  static constexpr size_t kWholeSend = 32768;
  // True when the program has read every byte sent so far (or has closed
  // the descriptor). A model that buffers on the program's behalf, as
  // evdev does, hands over more only then.
  virtual bool drained() const { return true; }
};

// One ioctl in progress.
class IoctlCall {
 public:
  virtual ~IoctlCall() = default;
  virtual unsigned long request() const = 0;
  // The argument as the program passed it (a pointer value or a number).
  virtual uint64_t arg() const = 0;
  // copy_from_user / copy_to_user on the program's memory. False when the
  // program is gone or the address is not readable/writable.
  virtual bool read_memory(uint64_t address, void* out, size_t length) = 0;
  virtual bool write_memory(uint64_t address, const void* data, size_t length) = 0;
  // Hands a duplicate of `fd` to the program; returns the descriptor number
  // it has there, or -1. The model keeps its own `fd`.
  virtual int give_fd(int fd) = 0;
};

// What a device model implements for a node.
class DeviceNode {
 public:
  virtual ~DeviceNode() = default;
  virtual void on_open(BridgeConnection& connection) { (void)connection; }
  // Returns the ioctl's result (>= 0) or a negative errno. Unknown requests
  // give -ENOTTY, as the kernel does.
  virtual int on_ioctl(BridgeConnection& connection, IoctlCall& call);
  // Supplies the memory for mmap(offset, length): a descriptor (memfd) the
  // bridge passes to the program, which maps it at `*map_offset`. Returns 0
  // or a negative errno. The model keeps ownership of *memfd.
  virtual int on_mmap(BridgeConnection& connection, uint64_t offset, uint64_t length, int* memfd,
                      uint64_t* map_offset);
  // Bytes the program wrote to its descriptor.
  virtual void on_write(BridgeConnection& connection, const void* data, size_t length) {
    (void)connection;
    (void)data;
    (void)length;
  }
  virtual void on_close(BridgeConnection& connection) { (void)connection; }
  // A node whose writes answer like a driver's write handler (a count
  // other than the length asked, an error) returns true: the program's
  // write() on it then becomes a call, and on_write_call's result is what
  // write() returns. Fixed for the node's life; asked once per open.
  virtual bool write_calls() const { return false; }
  // One write() of `length` bytes at the program's `address`; read them
  // with call.read_memory. Returns the count written or a negative errno.
  // The default takes every byte and hands them to on_write.
  virtual int on_write_call(BridgeConnection& connection, IoctlCall& call, uint64_t address,
                            size_t length);
};

class BridgeServer {
 public:
  BridgeServer();
  ~BridgeServer();  // stops serving, closes every connection
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  // Creates the socket node at the phone's `phone_path` (parents created)
  // and serves it with `node`.
  bool add_node(const PhoneRoot& root, const std::string& phone_path,
                std::shared_ptr<DeviceNode> node, std::string* error);
  // Removes the node; open connections are closed (the program's reads see
  // end of file, its ioctls ENODEV) and their models get on_close shortly
  // after, on the bridge thread. May be called from a callback.
  void remove_node(const std::string& phone_path);
  // Closes every connection (each model gets on_close), removes every
  // node and ends the bridge thread. Not to be called from a callback.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vphone
