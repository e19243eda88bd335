/*
 * Listens on a loopback TCP port and runs an adb::Connection on a thread of its own for each
 * client it takes in. start() binds the port, makes the stop eventfd and launches the acceptor;
 * stop() takes these down in a fixed order and waits for the threads. The acceptor, the connection
 * threads and stop() share the client map, so mutex_ guards it. The calls made for connections
 * reach the phone through slot_.with_phone(), whose result tells whether one was running.
 */
#include "adb_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "adb_connection.h"
#include "log_daemon.h"
#include "phone.h"
#include "phone_slot.h"
#include "phone_root.h"
#include "property_service.h"
#include "sandbox.h"
#include "sandbox_entry.h"

namespace vphone {

namespace {

constexpr int kLogInfo = 4;
constexpr size_t kMaxKeyFile = 8192;

int bind_loopback(int port, int* bound_port, int* error_number) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error_number = errno;
    return -1;
  }
  // Reuse of a port in TIME_WAIT only; never a port another server holds.
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
    *error_number = errno;
    close(fd);
    return -1;
  }
  // With port 0 the kernel picks the port, so the number is read back from the socket instead of
  // copied from the argument.
  socklen_t length = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  *bound_port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

AdbServer::AdbServer(PhoneSlot& slot, AdbOptions options) : slot_(slot), options_(std::move(options)) {}

AdbServer::~AdbServer() { stop(); }

bool AdbServer::start(std::string* error) {
  // A shell that closed its input must not end vphone when the client
  // writes on (the socket writes say MSG_NOSIGNAL; pipes cannot).
  signal(SIGPIPE, SIG_IGN);
  int error_number = 0;
  listen_fd_ = bind_loopback(options_.port, &port_, &error_number);
  if (listen_fd_ < 0 && error_number == EADDRINUSE && !options_.port_required) {
    listen_fd_ = bind_loopback(0, &port_, &error_number);
  }
  if (listen_fd_ < 0) {
    *error = "the debug bridge cannot listen on 127.0.0.1:" + std::to_string(options_.port) + ": " +
             std::strerror(error_number) +
             (error_number == EADDRINUSE ? " (--adb-port 0 takes any free port)" : "");
    return false;
  }
  stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd_ < 0) {
    *error = std::string("the debug bridge cannot start: ") + std::strerror(errno);
    close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  stopping_ = false;
  acceptor_ = std::thread([this] { accept_loop(); });
  return true;
}

// May be called twice or without a start(): the steps check for a joinable thread or a descriptor
// that is not -1. The acceptor is joined before its descriptors are closed, so it cannot poll a
// reused number, and before the clients are taken, so none is added afterwards.
void AdbServer::stop() {
  stopping_ = true;
  if (stop_fd_ >= 0) {
    const uint64_t one = 1;
    if (write(stop_fd_, &one, sizeof one) < 0) {
      // An eventfd counter cannot overflow from one write.
    }
  }
  if (acceptor_.joinable()) acceptor_.join();
  if (listen_fd_ >= 0) close(listen_fd_);
  listen_fd_ = -1;
  if (stop_fd_ >= 0) close(stop_fd_);
  stop_fd_ = -1;
  std::map<int, Client> clients;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Wakes a thread blocked on its socket. serve() closes the descriptor under this same lock, so
    // a closed and reused number is not hit; an ended client has -1 here.
    for (auto& [id, client] : clients_) shutdown(client.fd, SHUT_RDWR);
    clients.swap(clients_);
  }
  // Joined without the lock, which serve() needs for its last step; holding it here would
  // deadlock.
  for (auto& [id, client] : clients) {
    if (client.thread.joinable()) client.thread.join();
  }
}

void AdbServer::accept_loop() {
  while (!stopping_) {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (poll(p, 2, -1) < 0 && errno != EINTR) break;
    if (p[1].revents != 0 || stopping_) break;
    if (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) break;  // the socket is gone: no client can come
    if ((p[0].revents & POLLIN) == 0) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    // Threads of connections that ended are joined here.
    for (auto it = clients_.begin(); it != clients_.end();) {
      if (it->second.done) {
        // done is set under mutex_ as the thread's last step, so this join waits for no lock and
        // is short.
        it->second.thread.join();
        it = clients_.erase(it);
      } else {
        ++it;
      }
    }
    if (stopping_) {
      close(fd);
      break;
    }
    int id = next_client_++;
    Client& client = clients_[id];
    client.fd = fd;
    // The lock is still held, so a connection that ends at once waits in serve() until its entry
    // is complete.
    client.thread = std::thread([this, fd, id] { serve(fd, id); });
  }
}

void AdbServer::serve(int fd, int id) {
  {
    adb::Connection connection(*this, fd);
    connection.run();
  }
  // The connection is destroyed by now, so its destructor ran with the descriptor still open. When
  // stop() has already taken the map, the id is not found and stop() joins the thread from its own
  // copy.
  std::lock_guard<std::mutex> lock(mutex_);
  close(fd);
  auto it = clients_.find(id);
  if (it != clients_.end()) {
    it->second.fd = -1;
    it->second.done = true;
  }
}

std::string AdbServer::banner() {
  std::string name, model, device;
  slot_.with_phone([&](Phone& phone) {
    name = phone.properties().get("ro.product.name");
    model = phone.properties().get("ro.product.model");
    device = phone.properties().get("ro.product.device");
  });
  // The identity the client shows for the phone: the values end at ';'.
  auto clean = [](std::string v) {
    for (char& c : v) {
      // A separator inside a value would end it early: "A;B" becomes "A_B". The cast keeps bytes
      // from 0x80 up, which a signed char would place below 0x20.
      if (c == ';' || c == ':' || static_cast<unsigned char>(c) < 0x20) c = '_';
    }
    return v;
  };
  return "device::ro.product.name=" + clean(name) + ";ro.product.model=" + clean(model) +
         ";ro.product.device=" + clean(device) + ";features=shell_v2";
}

std::string AdbServer::user_key_text() {
  int fd = open(options_.key_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return {};
  std::string text;
  char buf[1024];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    // Checked after each append, so the text can pass the limit by one buffer at most: 8192 bytes
    // held, 1024 more read, 9216 in all. This bounds the memory when key_file names something
    // endless.
    if (text.size() > kMaxKeyFile) break;
  }
  close(fd);
  // The file holds one key on its first line.
  size_t end = text.find('\n');
  if (end != std::string::npos) text.resize(end);
  return text;
}

pid_t AdbServer::spawn(SandboxProcess process, bool shell_environment, std::string* error) {
  pid_t helper = -1;
  bool running = slot_.with_phone([&](Phone& phone) {
    std::vector<std::pair<std::string, std::string>> env = phone.program_environment();
    if (shell_environment) {
      env.emplace_back("SHELL", "/bin/sh");
      env.emplace_back("USER", "root");
      env.emplace_back("HOSTNAME", "phone");
      env.emplace_back("PS1", "phone:$PWD # ");
    }
    // The request's own variables go in last, after the phone's and the shell's; env is complete
    // before it replaces process.env, from which it is filled here.
    env.insert(env.end(), process.env.begin(), process.env.end());
    process.env = env;
    helper = spawn_in_sandbox(phone.program_pid(), process, error);
  });
  if (!running) *error = "the phone is not running";
  return helper;
}

bool AdbServer::open_terminal(int* master, int* slave, std::string* error) {
  pid_t program = -1;
  if (!slot_.with_phone([&](Phone& phone) { program = phone.program_pid(); }) || program <= 0) {
    *error = "the phone is not running";
    return false;
  }
  // The sandbox's root as its program sees it; the terminal comes from the
  // devpts mounted there, so that the shell gets none of the host's.
  PhoneRoot inside;
  if (!inside.open("/proc/" + std::to_string(program) + "/root", error)) return false;
  int m = inside.open_file(std::string(kSandboxPtyDir) + "/pts/ptmx", O_RDWR | O_NOCTTY, 0, error);
  if (m < 0) return false;
  int unlock = 0;
  // TIOCSPTLCK with 0 unlocks the slave, which must happen before TIOCGPTPEER can open it. If
  // either fails, s is -1 and errno names the cause.
  int s = ioctl(m, TIOCSPTLCK, &unlock) == 0 ? ioctl(m, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  if (s < 0) {
    *error = std::string("cannot open the terminal: ") + std::strerror(errno);
    close(m);
    return false;
  }
  *master = m;
  *slave = s;
  return true;
}

bool AdbServer::reboot(const std::string& target, std::string* error) {
  // The target "recovery" gives "reboot,recovery"; an empty one gives "reboot".
  std::string value = target.empty() ? "reboot" : "reboot," + target;
  bool running = slot_.with_phone([&](Phone& phone) {
    // As the program's android_reboot: the power-control property, which
    // the phone's power handler carries out.
    phone.properties().set("sys.powerctl", value);
    phone.log().add(kLogInfo, "adbd", "reboot requested: " + value + "\n");
    phone.restart(target);
  });
  if (!running) *error = "the phone is not running";
  return running;
}

void AdbServer::report(const std::string& line) {
  if (options_.report) options_.report(line);
  // The callback gets the line whole; the phone's log, where the tag is already adbd, gets it
  // without a leading "adb: ".
  std::string text = line.rfind("adb: ", 0) == 0 ? line.substr(5) : line;
  slot_.with_phone([&](Phone& phone) { phone.log().add(kLogInfo, "adbd", text + "\n"); });
}

}  // namespace vphone
