// The device bridge's server: listens on each device node's Unix socket,
// takes the preload's handshake, and runs every connection's traffic on one
// epoll thread: bytes the program writes (on_write), ioctl and mmap calls
// on the control channel (on_ioctl, on_mmap, with peeks and pokes of the
// caller's memory served synchronously by the preload while the call
// lasts), and the end of a connection (on_close). The wire format is
// protocol.h.
//
// Every descriptor the epoll set watches is known by a token, never by a
// pointer, so an event that races with a removal finds nothing and is
// dropped. Connection descriptors are shut down, not closed, when a
// connection ends (the program sees end of file at once); they are closed
// when the last reference to the connection goes, so a number is never
// reused while another thread may still use it.
#include "bridge.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "protocol.h"

namespace vphone {

int DeviceNode::on_ioctl(BridgeConnection& connection, IoctlCall& call) {
  (void)connection;
  (void)call;
  return -ENOTTY;
}

int DeviceNode::on_mmap(BridgeConnection& connection, uint64_t offset, uint64_t length, int* memfd,
                        uint64_t* map_offset) {
  (void)connection;
  (void)offset;
  (void)length;
  (void)memfd;
  (void)map_offset;
  return -ENODEV;  // what the kernel answers for a device without mmap
}

int DeviceNode::on_write_call(BridgeConnection& connection, IoctlCall& call, uint64_t address,
                              size_t length) {
  std::vector<char> bytes(length);
  if (length > 0 && !call.read_memory(address, bytes.data(), length)) return -EFAULT;
  on_write(connection, bytes.data(), length);
  return static_cast<int>(std::min<size_t>(length, INT32_MAX));
}

namespace {

using wire::Message;

// How long the bridge waits for the preload to answer a peek, poke or
// descriptor hand-over. The preload answers at once unless the program is
// stopped; a connection that does not answer in time is ended, since a late
// answer would put the two sides out of step.
constexpr int kReplyTimeoutMs = 10000;
// Bytes a connection may leave unread before send() refuses more.
constexpr size_t kMaxQueued = 4u << 20;
constexpr uint64_t kWakeToken = 0;

std::string errno_text(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// Sends one message, with optional trailing bytes and an optional
// descriptor, waiting (bounded) while the peer's queue is full.
bool send_message(int fd, const Message* message, const void* extra, size_t extra_length,
                  int pass_fd) {
  vphone::wire::OutgoingMessage out;
  vphone::wire::frame_message(&out, message, extra, extra_length, pass_fd);
  for (;;) {
    if (sendmsg(fd, &out.msg, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) return true;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return false;
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, kReplyTimeoutMs) <= 0) return false;
  }
}

// Receives one message into `message` and `extra` (bounded wait). Returns
// the message's size, or -1 when the peer is gone, silent or out of step.
ssize_t receive_message(int fd, Message* message, void* extra, size_t extra_length) {
  iovec iov[2] = {{message, sizeof(Message)}, {extra, extra_length}};
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int ready = poll(&p, 1, kReplyTimeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return -1;
    // The preload never sends descriptors; any it did are closed.
    int flags = 0;
    ssize_t n = vphone::receive_with_fd(fd, iov, extra_length > 0 ? 2 : 1,
                                        MSG_DONTWAIT | MSG_CMSG_CLOEXEC, nullptr, close, &flags);
    if (n < 0 && errno == EAGAIN) continue;
    if (n <= 0) return -1;
    if (flags & (MSG_TRUNC | MSG_CTRUNC)) return -1;
    return n;
  }
}

struct Listener {
  PhoneRoot root;
  std::string path;  // the phone's
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  uint64_t token = 0;
  std::shared_ptr<DeviceNode> model;
  ~Listener() {
    if (fd >= 0) close(fd);
  }
  // Takes the node's socket away, unless something else stands there now.
  void remove_path() const {
    struct stat st;
    if (root.stat(path, &st) && st.st_dev == dev && st.st_ino == ino) root.remove(path, nullptr);
  }
};

class Connection final : public BridgeConnection {
 public:
  Connection(uint64_t id, int flags, bool caller_32bit, std::shared_ptr<Listener> listener,
             int data, int control, int epoll_fd)
      : id_(id), flags_(flags), caller_32bit_(caller_32bit), listener_(std::move(listener)),
        data_(data), control_(control),
        epoll_fd_(epoll_fd) {}
  ~Connection() override {
    close(data_);
    close(control_);
  }

  uint64_t id() const override { return id_; }
  int open_flags() const override { return flags_; }
  bool caller_32bit() const override { return caller_32bit_; }

  bool send(const void* data, size_t length) override {
    std::lock_guard<std::mutex> lock(send_mutex_);
    if (closed_) return false;
    if (length == 0) return true;
    if (queued_ + length > kMaxQueued) return false;
    const char* bytes = static_cast<const char*>(data);
    size_t sent = 0;
    if (out_.empty()) {
      while (sent < length) {
        ssize_t n = ::send(data_, bytes + sent, length - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) break;
        if (n < 0) return false;  // the program's end is gone
        sent += static_cast<size_t>(n);
      }
    }
    if (sent == length) return true;
    // Queued as one piece so that a later flush hands it over whole.
    out_.emplace_back(bytes + sent, length - sent);
    queued_ += length - sent;
    watch_output(true);
    return true;
  }

  bool drained() const override {
    std::lock_guard<std::mutex> lock(send_mutex_);
    if (closed_) return true;
    if (queued_ > 0) return false;
    // A stream socket's send queue holds what the peer has not read yet.
    int unread = 0;
    if (ioctl(data_, SIOCOUTQ, &unread) != 0) return true;
    return unread == 0;
  }

  // Called on the bridge thread when the data socket can take more.
  void flush() {
    std::lock_guard<std::mutex> lock(send_mutex_);
    while (!closed_ && !out_.empty()) {
      std::string& front = out_.front();
      ssize_t n = ::send(data_, front.data() + front_sent_, front.size() - front_sent_,
                         MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;  // full again, or gone (the hang-up ends the connection)
      front_sent_ += static_cast<size_t>(n);
      queued_ -= static_cast<size_t>(n);
      if (front_sent_ == front.size()) {
        out_.pop_front();
        front_sent_ = 0;
      }
    }
    if (out_.empty()) watch_output(false);
  }

  // Ends the connection for both sides: send() refuses, the program reads
  // end of file, a pending exchange on the control channel fails.
  void shut() {
    std::lock_guard<std::mutex> lock(send_mutex_);
    closed_ = true;
    out_.clear();
    queued_ = 0;
    shutdown(data_, SHUT_RDWR);
    shutdown(control_, SHUT_RDWR);
  }

  int data_fd() const { return data_; }
  int control_fd() const { return control_; }
  const std::shared_ptr<Listener>& listener() const { return listener_; }
  DeviceNode& model() const { return *listener_->model; }

  uint64_t data_token = 0;
  uint64_t control_token = 0;
  bool torn_down = false;  // bridge thread only

 private:
  void watch_output(bool on) {
    epoll_event ev{};
    ev.events = EPOLLIN | (on ? EPOLLOUT : 0u);
    ev.data.u64 = data_token;
    epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, data_, &ev);
  }

  const uint64_t id_;
  const int flags_;
  const bool caller_32bit_;
  const std::shared_ptr<Listener> listener_;
  const int data_;
  const int control_;
  const int epoll_fd_;

  mutable std::mutex send_mutex_;
  bool closed_ = false;
  std::deque<std::string> out_;
  size_t front_sent_ = 0;
  size_t queued_ = 0;
};

// One ioctl in progress on the bridge thread. Every exchange with the
// preload is synchronous; the first failure marks the call broken, which
// ends the connection once the model returns.
//
// The bytes the call came with (protocol.h) stand for the caller's memory
// from `sent_at`: a read inside them is served from them, and what the
// model writes over them is written there too, so a read after a write
// sees it, as in the caller's memory.
class Call final : public IoctlCall {
 public:
  Call(Connection& connection, unsigned long request, uint64_t arg, uint64_t sent_at = 0,
       const char* sent = nullptr, size_t sent_length = 0)
      : connection_(connection), request_(request), arg_(arg), sent_at_(sent_at),
        sent_(sent, sent + sent_length) {}

  unsigned long request() const override { return request_; }
  uint64_t arg() const override { return arg_; }

  bool read_memory(uint64_t address, void* out, size_t length) override {
    char* bytes = static_cast<char*>(out);
    if (broken) return false;
    if (length > 0 && address >= sent_at_ && address - sent_at_ <= sent_.size() &&
        length <= sent_.size() - (address - sent_at_)) {
      std::memcpy(bytes, sent_.data() + (address - sent_at_), length);
      return true;
    }
    while (length > 0) {
      if (broken) return false;
      size_t n = std::min(length, wire::kMaxChunk);
      Message ask{wire::kPeek, 0, address, n};
      Message reply{};
      if (!send_message(fd(), &ask, nullptr, 0, -1)) return fail();
      ssize_t got = receive_message(fd(), &reply, bytes, n);
      if (got < 0 || reply.type != wire::kPeekData) return fail();
      if (reply.status < 0 && got == static_cast<ssize_t>(sizeof(Message))) return false;
      if (reply.status != 0 || got != static_cast<ssize_t>(sizeof(Message) + n)) return fail();
      address += n;
      bytes += n;
      length -= n;
    }
    return true;
  }

  // Unanswered until the call has given a descriptor (protocol.h): a
  // write the program's memory refuses then fails the whole call there.
  bool write_memory(uint64_t address, const void* data, size_t length) override {
    const char* bytes = static_cast<const char*>(data);
    while (length > 0) {
      if (broken) return false;
      size_t n = std::min(length, wire::kMaxChunk);
      Message ask{wire::kPoke, gave_fd_ ? wire::kPokeAnswer : 0, address, n};
      Message reply{};
      if (!send_message(fd(), &ask, nullptr, 0, -1)) return fail();
      if (!send_message(fd(), nullptr, bytes, n, -1)) return fail();
      if (gave_fd_) {
        if (receive_message(fd(), &reply, nullptr, 0) != sizeof(Message) || reply.type != wire::kPokeDone)
          return fail();
        if (reply.status != 0) return false;
      }
      keep_written(address, bytes, n);
      address += n;
      bytes += n;
      length -= n;
    }
    return true;
  }

  int give_fd(int fd_to_give) override {
    if (broken || fd_to_give < 0) return -1;
    gave_fd_ = true;
    Message ask{wire::kFd, 0, 0, 0};
    Message reply{};
    if (!send_message(fd(), &ask, nullptr, 0, fd_to_give)) return fail(), -1;
    if (receive_message(fd(), &reply, nullptr, 0) != sizeof(Message) ||
        reply.type != wire::kFdNumber)
      return fail(), -1;
    if (reply.status != 0 || reply.a > INT32_MAX) return -1;
    return static_cast<int>(reply.a);
  }

  bool broken = false;

 private:
  int fd() const { return connection_.control_fd(); }
  // Copies what was written at [address, address + length) over the part
  // of the sent bytes it covers.
  void keep_written(uint64_t address, const char* bytes, size_t length) {
    const uint64_t from = std::max(address, sent_at_);
    const uint64_t to = std::min(address + length, sent_at_ + sent_.size());
    if (from < to) std::memcpy(sent_.data() + (from - sent_at_), bytes + (from - address), to - from);
  }
  bool fail() {
    broken = true;
    return false;
  }

  Connection& connection_;
  const unsigned long request_;
  const uint64_t arg_;
  const uint64_t sent_at_;
  std::vector<char> sent_;
  bool gave_fd_ = false;
};

enum class Kind { kListener, kPending, kData, kControl };

struct Watch {
  Kind kind;
  int fd = -1;  // kPending only: the accepted socket, owned here
  std::shared_ptr<Listener> listener;
  std::shared_ptr<Connection> connection;
};

}  // namespace

struct BridgeServer::Impl {
  int epoll_fd = -1;
  int wake_fd = -1;
  std::thread thread;

  std::mutex mutex;  // guards everything below
  bool stopping = false;
  uint64_t next_token = 1;
  uint64_t next_id = 1;
  std::unordered_map<uint64_t, Watch> watches;
  std::unordered_map<std::string, std::shared_ptr<Listener>> nodes;
  std::unordered_map<uint64_t, std::shared_ptr<Connection>> connections;
  std::vector<uint64_t> doomed;  // connections to end on the bridge thread

  std::vector<char> read_buffer = std::vector<char>(65536);  // bridge thread only
  std::vector<char> control_buffer = std::vector<char>(wire::kMaxInline);  // bridge thread only

  uint64_t watch(int fd, uint32_t events, Watch w) {  // mutex held
    uint64_t token = next_token++;
    watches.emplace(token, std::move(w));
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = token;
    epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &ev);
    return token;
  }

  void wake() {
    uint64_t one = 1;
    ssize_t n = write(wake_fd, &one, sizeof one);
    (void)n;
  }

  void run();
  void accept_on(const std::shared_ptr<Listener>& listener);
  void handshake(uint64_t token, int fd, const std::shared_ptr<Listener>& listener);
  void read_data(const std::shared_ptr<Connection>& connection);
  void serve_control(const std::shared_ptr<Connection>& connection);
  void tear_down(const std::shared_ptr<Connection>& connection);
  void finish();
};

void BridgeServer::Impl::run() {
  epoll_event events[32];
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (stopping) break;
    }
    int n = epoll_wait(epoll_fd, events, 32, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      uint64_t token = events[i].data.u64;
      uint32_t what = events[i].events;
      if (token == kWakeToken) {
        uint64_t count;
        ssize_t r = read(wake_fd, &count, sizeof count);
        (void)r;
        std::vector<std::shared_ptr<Connection>> ending;
        {
          std::lock_guard<std::mutex> lock(mutex);
          for (uint64_t id : doomed) {
            auto it = connections.find(id);
            if (it != connections.end()) ending.push_back(it->second);
          }
          doomed.clear();
        }
        for (auto& c : ending) tear_down(c);
        continue;
      }
      Watch w;
      {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = watches.find(token);
        if (it == watches.end()) continue;
        w = it->second;
      }
      switch (w.kind) {
        case Kind::kListener:
          accept_on(w.listener);
          break;
        case Kind::kPending:
          handshake(token, w.fd, w.listener);
          break;
        case Kind::kData:
          if (what & EPOLLOUT) w.connection->flush();
          if (what & (EPOLLIN | EPOLLHUP | EPOLLERR)) read_data(w.connection);
          break;
        case Kind::kControl:
          if (what & EPOLLIN) serve_control(w.connection);
          else if (what & (EPOLLHUP | EPOLLERR)) tear_down(w.connection);
          break;
      }
    }
  }
  finish();
}

void BridgeServer::Impl::accept_on(const std::shared_ptr<Listener>& listener) {
  for (;;) {
    int fd = accept4(listener->fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;  // EAGAIN: all taken; anything else: the client went away
    }
    std::lock_guard<std::mutex> lock(mutex);
    watch(fd, EPOLLIN, Watch{Kind::kPending, fd, listener, nullptr});
  }
}

void BridgeServer::Impl::handshake(uint64_t token, int fd,
                                   const std::shared_ptr<Listener>& listener) {
  wire::Hello hello{};
  iovec iov{&hello, sizeof hello};
  int control_fd = -1;
  ssize_t n = receive_with_fd(fd, &iov, 1, MSG_DONTWAIT | MSG_CMSG_CLOEXEC, &control_fd, close);
  if (n < 0 && errno == EAGAIN) return;  // not here yet

  std::shared_ptr<Connection> connection;
  {
    std::lock_guard<std::mutex> lock(mutex);
    epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
    watches.erase(token);
    // Only a well-formed hello with a seqpacket control socket, on a node
    // still served, becomes a connection.
    int type = 0;
    socklen_t type_length = sizeof type;
    bool good = n == static_cast<ssize_t>(sizeof hello) && hello.magic == wire::kHelloMagic &&
                (hello.long_bytes == 4 || hello.long_bytes == 8) && control_fd >= 0 &&
                getsockopt(control_fd, SOL_SOCKET, SO_TYPE, &type, &type_length) == 0 &&
                type == SOCK_SEQPACKET && !stopping && nodes.count(listener->path) &&
                nodes[listener->path] == listener;
    if (!good) {
      close(fd);
      if (control_fd >= 0) close(control_fd);
      return;
    }
    fcntl(control_fd, F_SETFL, fcntl(control_fd, F_GETFL) | O_NONBLOCK);
    connection = std::make_shared<Connection>(next_id++, hello.open_flags, hello.long_bytes == 4,
                                              listener, fd,
                                              control_fd, epoll_fd);
    connections.emplace(connection->id(), connection);
    connection->data_token = watch(fd, EPOLLIN, Watch{Kind::kData, -1, nullptr, connection});
    connection->control_token =
        watch(control_fd, EPOLLIN, Watch{Kind::kControl, -1, nullptr, connection});
  }
  // The model sees the open before the program's open() returns, so what
  // it sends from on_open is there for the program's first read.
  connection->model().on_open(*connection);
  Message welcome{wire::kWelcome, 0, connection->id(),
                  connection->model().write_calls() ? wire::kWriteCalls : 0};
  if (!send_message(control_fd, &welcome, nullptr, 0, -1)) tear_down(connection);
}

void BridgeServer::Impl::read_data(const std::shared_ptr<Connection>& connection) {
  ssize_t n = recv(connection->data_fd(), read_buffer.data(), read_buffer.size(), MSG_DONTWAIT);
  if (n > 0) {
    connection->model().on_write(*connection, read_buffer.data(), static_cast<size_t>(n));
    return;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  tear_down(connection);  // end of file: the program has closed its last descriptor
}

void BridgeServer::Impl::serve_control(const std::shared_ptr<Connection>& connection) {
  Message request{};
  char* sent = control_buffer.data();
  iovec iov[2] = {{&request, sizeof request}, {sent, wire::kMaxInline}};
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = 2;
  ssize_t n = recvmsg(connection->control_fd(), &msg, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n < static_cast<ssize_t>(sizeof request) || (msg.msg_flags & MSG_TRUNC)) {
    tear_down(connection);
    return;
  }
  const size_t sent_length = static_cast<size_t>(n) - sizeof request;
  DeviceNode& model = connection->model();
  int control_fd = connection->control_fd();
  if (request.type == wire::kIoctl) {
    Call call(*connection, static_cast<unsigned long>(request.a), request.b, request.b, sent, sent_length);
    int result = model.on_ioctl(*connection, call);
    Message reply{wire::kResult, result, 0, 0};
    if (call.broken || !send_message(control_fd, &reply, nullptr, 0, -1)) tear_down(connection);
  } else if (request.type == wire::kWrite && model.write_calls()) {
    Call call(*connection, 0, request.a, request.a, sent, sent_length);
    int result = model.on_write_call(*connection, call, request.a, static_cast<size_t>(request.b));
    Message reply{wire::kResult, result, 0, 0};
    if (call.broken || !send_message(control_fd, &reply, nullptr, 0, -1)) tear_down(connection);
  } else if (request.type == wire::kMmap) {
    int memfd = -1;
    uint64_t map_offset = 0;
    int result = model.on_mmap(*connection, request.a, request.b, &memfd, &map_offset);
    bool sent;
    if (result == 0 && memfd >= 0) {
      Message reply{wire::kMmapFd, 0, map_offset, 0};
      sent = send_message(control_fd, &reply, nullptr, 0, memfd);
    } else {
      Message reply{wire::kResult, result < 0 ? result : -ENODEV, 0, 0};
      sent = send_message(control_fd, &reply, nullptr, 0, -1);
    }
    if (!sent) tear_down(connection);
  } else {
    tear_down(connection);  // out of step: nothing else may start a call
  }
}

void BridgeServer::Impl::tear_down(const std::shared_ptr<Connection>& connection) {
  if (connection->torn_down) return;
  connection->torn_down = true;
  connection->shut();
  {
    std::lock_guard<std::mutex> lock(mutex);
    epoll_ctl(epoll_fd, EPOLL_CTL_DEL, connection->data_fd(), nullptr);
    epoll_ctl(epoll_fd, EPOLL_CTL_DEL, connection->control_fd(), nullptr);
    watches.erase(connection->data_token);
    watches.erase(connection->control_token);
    connections.erase(connection->id());
  }
  connection->model().on_close(*connection);
}

// The bridge thread's last work: every connection ends with on_close, every
// node is removed.
void BridgeServer::Impl::finish() {
  std::vector<std::shared_ptr<Connection>> open;
  std::vector<std::shared_ptr<Listener>> listeners;
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& [id, c] : connections) open.push_back(c);
    for (auto& [path, l] : nodes) listeners.push_back(l);
    for (auto& [token, w] : watches) {
      if (w.kind == Kind::kPending) close(w.fd);
    }
    nodes.clear();
  }
  for (auto& c : open) tear_down(c);
  for (auto& l : listeners) l->remove_path();
  std::lock_guard<std::mutex> lock(mutex);
  watches.clear();
}

BridgeServer::BridgeServer() : impl_(std::make_unique<Impl>()) {
  impl_->epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  impl_->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWakeToken;
  epoll_ctl(impl_->epoll_fd, EPOLL_CTL_ADD, impl_->wake_fd, &ev);
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

BridgeServer::~BridgeServer() {
  stop();
  close(impl_->epoll_fd);
  close(impl_->wake_fd);
}

void BridgeServer::stop() {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->stopping = true;
    // Unblocks an exchange the bridge thread may be waiting in.
    for (auto& [id, c] : impl_->connections) c->shut();
  }
  impl_->wake();
  if (impl_->thread.joinable()) impl_->thread.join();
}

bool BridgeServer::add_node(const PhoneRoot& root, const std::string& phone_path,
                            std::shared_ptr<DeviceNode> node, std::string* error) {
  auto fail = [&](const std::string& text) {
    if (error) *error = phone_path + ": " + text;
    return false;
  };
  if (!node) return fail("no device model");
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (impl_->stopping) return fail("the bridge has stopped");
    if (impl_->nodes.count(phone_path)) return fail("already served");
  }
  auto listener = std::make_shared<Listener>();
  listener->root = root;
  listener->path = phone_path;
  listener->model = std::move(node);
  listener->fd = root.bind_socket(phone_path, SOCK_STREAM, 0666, error);
  if (listener->fd < 0) return false;
  struct stat st;
  if (!root.stat(phone_path, &st)) return fail(errno_text("stat"));
  listener->dev = st.st_dev;
  listener->ino = st.st_ino;

  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (impl_->stopping || impl_->nodes.count(phone_path)) {
    root.remove(phone_path, nullptr);
    return fail(impl_->stopping ? "the bridge has stopped" : "already served");
  }
  impl_->nodes.emplace(phone_path, listener);
  listener->token = impl_->watch(listener->fd, EPOLLIN, Watch{Kind::kListener, -1, listener, nullptr});
  return true;
}

void BridgeServer::remove_node(const std::string& phone_path) {
  std::shared_ptr<Listener> listener;
  std::vector<std::shared_ptr<Connection>> ending;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto it = impl_->nodes.find(phone_path);
    if (it == impl_->nodes.end()) return;
    listener = it->second;
    impl_->nodes.erase(it);
    epoll_ctl(impl_->epoll_fd, EPOLL_CTL_DEL, listener->fd, nullptr);
    impl_->watches.erase(listener->token);
    for (auto& [id, c] : impl_->connections) {
      if (c->listener() == listener) {
        ending.push_back(c);
        impl_->doomed.push_back(id);
      }
    }
  }
  // The path goes first, so that no new open reaches the node.
  listener->remove_path();
  for (auto& c : ending) c->shut();
  impl_->wake();
}

}  // namespace vphone
