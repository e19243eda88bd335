/*
 * Plays the modem's control service: a listening Unix socket inside the phone's network namespace,
 * run only when the kernel command line asks for it. attach() declares the state keys, and
 * on_program_started() binds the socket through a forked child and starts a thread that accepts
 * clients and sends them the alive text once the delay since boot is over. An eventfd ends the
 * thread. mutex_ guards starting and stopping; the thread itself does not take it, so it can be
 * joined with the mutex held.
 */
#include "modem_control.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <grp.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <sstream>
#include <vector>

#include "fd_passing.h"
#include "log_daemon.h"
#include "modem_profile.h"
#include "state_tree.h"

namespace vphone {

namespace {

constexpr int kInfo = 4;
constexpr int kError = 6;
constexpr const char* kTag = "modem_control";
constexpr const char kName[] = "control_modem";
constexpr const char kAliveText[] = "Modem Alive";
// The host's "nobody": a user the program's check must refuse.
constexpr uid_t kForeignUid = 65534;

int state_int(StateTree& state, const std::string& key) {
  return std::atoi(state.get(key).c_str());
}

// Sends `fd` over `channel` (SCM_RIGHTS); only raw system calls, as it runs
// in a forked child.
void send_fd(int channel, int fd) {
  // The byte is sent even without a descriptor, so the parent gets an answer when the child
  // failed.
  char byte = fd >= 0 ? 1 : 0;
  FdFrame frame;
  frame_with_fd(&frame, &byte, 1, nullptr, 0, fd);
  sendmsg(channel, &frame.msg, MSG_NOSIGNAL);
}

int receive_fd(int channel) {
  char byte = 0;
  iovec iov{&byte, 1};
  int fd = -1;
  if (receive_with_fd(channel, &iov, 1, MSG_CMSG_CLOEXEC, &fd, close) <= 0) {
    // A descriptor that arrived with a failed receive would otherwise stay open.
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// Compares whole words: "quiet modem=shutdown" matches, "modem=shutdown2" does not.
bool ModemControl::wanted(const std::string& cmdline) {
  std::istringstream words(cmdline);
  std::string word;
  while (words >> word) {
    if (word == "modem=shutdown") return true;
  }
  return false;
}

ModemControl::~ModemControl() { detach(); }

bool ModemControl::attach(PhoneContext& phone, std::string* /*error*/) {
  state_ = &phone.state;
  log_ = &phone.log;
  alive_delay_ms_ = phone.profile.section<ModemProfile>().alive_delay_ms;
  active_ = wanted(phone.profile.cmdline);
  const struct {
    const char* key;
    const char* value;
    KeyType type;
  } keys[] = {
      {"modem_control.close_first", "0", KeyType::integer(0, INT_MAX)},
      {"modem_control.silent", "0", KeyType::flag()},
      {"modem_control.owner", "system", KeyType::choice({"system", "foreign"})},
      {"modem_control.connections", "0", KeyType::integer(0, LLONG_MAX).output()},
  };
  for (const auto& k : keys) {
    auto seeded = phone.profile.state.find(k.key);
    // A value from the profile's state section takes the place of the default.
    state_->declare(k.key, seeded != phone.profile.state.end() ? seeded->second : k.value, k.type);
  }
  if (active_) {
    watch_id_ = state_->watch("modem_control.owner", [this](const std::string&, const std::string&) {
      // A new owner takes the name over: bind again in the same boot.
      std::lock_guard<std::mutex> lock(mutex_);
      // Before the program has started there is no namespace to bind in; on_program_started() will
      // read the new owner then.
      if (program_pid_ > 0) {
        stop_service();
        start_service();
      }
    });
  }
  return true;
}

void ModemControl::on_program_started(pid_t program_pid) {
  if (!active_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // The old thread must be gone before boot_time_ changes, as it reads that field without the
  // mutex.
  stop_service();
  program_pid_ = program_pid;
  // Only a program start sets this. After a change of owner the delay still counts from the boot:
  // with 5000 ms and a change at 2000 ms, the text is due 3000 ms later.
  boot_time_ = std::chrono::steady_clock::now();
  std::string error;
  state_->set("modem_control.connections", "0", &error);
  start_service();
}

void ModemControl::detach() {
  // Done before mutex_ is taken, because the watch's callback takes the same mutex.
  if (watch_id_ != 0 && state_ != nullptr) state_->unwatch(watch_id_);
  watch_id_ = 0;
  std::lock_guard<std::mutex> lock(mutex_);
  stop_service();
  program_pid_ = -1;
}

// Caller holds mutex_.
void ModemControl::stop_service() {
  if (wake_fd_ >= 0) {
    uint64_t one = 1;
    if (write(wake_fd_, &one, sizeof one) < 0) {
    }
  }
  if (thread_.joinable()) thread_.join();
  if (wake_fd_ >= 0) close(wake_fd_);
  wake_fd_ = -1;
}

// Caller holds mutex_.
void ModemControl::start_service() {
  bool foreign = state_->get("modem_control.owner") == "foreign";
  std::string error;
  int listen_fd = bind_in_namespace(program_pid_, foreign, &error);
  // A failed bind is only logged: no thread starts and wake_fd_ stays -1, so a later
  // stop_service() has nothing to do.
  if (listen_fd < 0) {
    log_->add(kError, kTag, "cannot serve " + std::string(kName) + ": " + error + "\n");
    return;
  }
  log_->add(kInfo, kTag,
            std::string("listening on ") + kName + (foreign ? " as a foreign user" : "") + "\n");
  wake_fd_ = eventfd(0, EFD_CLOEXEC);
  int wake = wake_fd_;
  // serve() takes over listen_fd and closes it when it ends.
  thread_ = std::thread([this, listen_fd, wake] { serve(listen_fd, wake); });
}

// Returns a listening socket that the caller owns, or -1 with `error` filled.
int ModemControl::bind_in_namespace(pid_t pid, bool foreign, std::string* error) {
  std::string ns = "/proc/" + std::to_string(pid) + "/ns/";
  int user_ns = open((ns + "user").c_str(), O_RDONLY | O_CLOEXEC);
  int net_ns = open((ns + "net").c_str(), O_RDONLY | O_CLOEXEC);
  if (user_ns < 0 || net_ns < 0) {
    *error = "cannot open the namespaces of pid " + std::to_string(pid) + ": " + strerror(errno);
    if (user_ns >= 0) close(user_ns);
    if (net_ns >= 0) close(net_ns);
    return -1;
  }
  const bool root = geteuid() == 0;
  if (foreign && !root) {
    close(user_ns);
    close(net_ns);
    *error = "a foreign owner needs vphone to run as root";
    return -1;
  }
  int channel[2];
  if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, channel) != 0) {
    *error = std::string("socketpair: ") + strerror(errno);
    close(user_ns);
    close(net_ns);
    return -1;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The first byte of sun_path stays zero, which puts the name in Linux's abstract namespace: no
  // file is made, and the name belongs to the network namespace.
  std::memcpy(addr.sun_path + 1, kName, sizeof kName - 1);
  // An abstract name is as long as the length says, so it must be exact: one zero byte and the 13
  // characters of the name, without the string's own end.
  const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + sizeof kName);

  // A forked child enters the namespaces (a process of several threads may
  // not change its user namespace), binds, and hands the socket back: a
  // socket stays in the namespace it was made in.
  pid_t child = fork();
  if (child == 0) {
    int fd = -1;
    // Without root the child enters the user namespace first, which gives it the capabilities that
    // joining the network namespace needs.
    bool entered = root ? setns(net_ns, CLONE_NEWNET) == 0
                        : setns(user_ns, CLONE_NEWUSER) == 0 && setns(net_ns, CLONE_NEWNET) == 0;
    if (entered && foreign) {
      // Groups and gid go before the uid, since giving up root also gives up the right to change
      // them. It all precedes listen(), where the kernel records the credentials a connecting peer
      // can ask for.
      entered = setgroups(0, nullptr) == 0 && setresgid(kForeignUid, kForeignUid, kForeignUid) == 0 &&
                setresuid(kForeignUid, kForeignUid, kForeignUid) == 0;
    }
    if (entered) fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && (bind(fd, reinterpret_cast<const sockaddr*>(&addr), length) != 0 ||
                    listen(fd, 8) != 0)) {
      close(fd);
      fd = -1;
    }
    send_fd(channel[1], fd);
    // _exit skips the exit handlers and buffered output copied from the parent.
    _exit(fd >= 0 ? 0 : 1);
  }
  close(user_ns);
  close(net_ns);
  close(channel[1]);
  int fd = -1;
  if (child > 0) {
    fd = receive_fd(channel[0]);
    // Reaps the child so that no zombie is left, trying again when a signal interrupts the wait.
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  close(channel[0]);
  if (fd < 0) *error = "cannot bind the socket in the phone's network namespace";
  return fd;
}

// Runs until wake_fd becomes readable. `clients` and `told` run in parallel: told[i] says whether
// clients[i] has been sent the alive text.
void ModemControl::serve(int listen_fd, int wake_fd) {
  std::vector<int> clients;
  std::vector<bool> told;
  const auto alive_at = boot_time_ + std::chrono::milliseconds(alive_delay_ms_);
  std::string error;
  for (;;) {
    // Rebuilt each round with a fixed layout: the wake descriptor, the listening socket, then
    // client i at i + 2.
    std::vector<pollfd> fds = {{wake_fd, POLLIN, 0}, {listen_fd, POLLIN, 0}};
    for (int c : clients) fds.push_back({c, POLLIN, 0});
    auto now = std::chrono::steady_clock::now();
    // The wait is capped at 200 ms so that a change of modem_control.silent is noticed without any
    // socket event.
    int timeout = 200;
    if (now < alive_at) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(alive_at - now).count();
      // The cast rounds down, so 1 ms is added to avoid waking just before the time: 50 ms left
      // waits 51.
      timeout = static_cast<int>(left < timeout ? left + 1 : timeout);
    }
    poll(fds.data(), fds.size(), timeout);
    if (fds[0].revents != 0) break;
    if (fds[1].revents & POLLIN) {
      int c = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        int count = state_int(*state_, "modem_control.connections") + 1;
        state_->set("modem_control.connections", std::to_string(count), &error);
        int close_first = state_int(*state_, "modem_control.close_first");
        // Counts down per connection: with 2, the first two are closed at once and the third is
        // kept. Closed ones are in the connection count too.
        if (close_first > 0) {
          state_->set("modem_control.close_first", std::to_string(close_first - 1), &error);
          log_->add(kInfo, kTag, "connection " + std::to_string(count) + " closed at once\n");
          close(c);
        } else {
          log_->add(kInfo, kTag, "connection " + std::to_string(count) + " accepted\n");
          clients.push_back(c);
          told.push_back(false);
        }
      }
    }
    for (size_t i = 0; i < clients.size();) {
      // A client accepted in this round was not polled and has no entry yet, so it gets no events.
      short events = fds.size() > i + 2 ? fds[i + 2].revents : 0;
      bool gone = false;
      if (events & (POLLIN | POLLHUP | POLLERR)) {
        char buf[64];
        ssize_t n = recv(clients[i], buf, sizeof buf, MSG_DONTWAIT);
        // What a client sends is read and dropped; 0 means it closed its end.
        gone = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
      }
      // Each client is told once. While silent is set told[i] stays false, so clearing it later
      // still sends the text.
      if (!gone && !told[i] && std::chrono::steady_clock::now() >= alive_at &&
          state_->get("modem_control.silent") != "1") {
        gone = send(clients[i], kAliveText, sizeof kAliveText - 1, MSG_NOSIGNAL) < 0;
        if (!gone) log_->add(kInfo, kTag, "sent \"Modem Alive\"\n");
        told[i] = true;
      }
      if (gone) {
        close(clients[i]);
        clients.erase(clients.begin() + static_cast<long>(i));
        told.erase(told.begin() + static_cast<long>(i));
        // The poll results no longer line up with the clients: look again
        // on the next round.
        break;
      }
      ++i;
    }
  }
  for (int c : clients) close(c);
  close(listen_fd);
}

}  // namespace vphone
