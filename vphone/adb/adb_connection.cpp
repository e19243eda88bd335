/*
 * Serves one adb client over a connected socket. The loop in run() polls the socket and the
 * descriptors of the open streams, passes whole messages to handle(), and then lets finish() end
 * the streams that are done. A client must send CNXN and then sign the latest token before OPEN,
 * WRTE, OKAY or CLSE has an effect. In each direction a stream is paced by acknowledgements:
 * process output waits for the client's OKAY, and the client gets its OKAY once its bytes are
 * written to the process or discarded. Clearing alive_ is how any step ends the connection; the
 * destructor then drops the streams still open.
 */
#include "adb_connection.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "adb_key.h"
#include "adb_server.h"
#include "sandbox_entry.h"

namespace vphone::adb {

namespace {

// Signature attempts per connection before it is closed: the client tries
// each key it has, a few at most.
constexpr int kMaxAuthFailures = 16;

// Adds O_NONBLOCK to the flags already set. With it a full pipe or terminal gives EAGAIN, where a
// blocking write would hold up the loop that serves the other streams too.
void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Closing resets the variable to -1, so a second call on it does nothing. That does not help when
// two variables hold the same number, so callers handle in == out themselves.
void close_fd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

}  // namespace

// One open stream, stored in streams_ under its local id. Either helper is a process and the
// descriptors lead to it, or helper stays -1 and canned holds the whole answer. in and out are the
// same descriptor with a pty or a socket pair, and different ones only with the three pipes.
struct Connection::Stream {
  uint32_t local = 0;
  uint32_t remote = 0;
  ServiceRequest request;
  pid_t helper = -1;
  // Set once waitpid has collected the process. From then on the pid may belong to another
  // process, so drop() must not signal it.
  bool reaped = false;
  int exit_status = -1;
  int in = -1;   // the process's input (the terminal's master with a pty)
  int out = -1;  // its output (the same master with a pty)
  int err = -1;  // its error output, apart for the second shell protocol without a pty
  bool v2 = false;
  bool awaiting_okay = false;  // our last WRTE is not yet acknowledged
  std::string to_child;        // the client's bytes not yet written to the process
  // Paid by flush_child() only when to_child is empty, which keeps a client that waits for its
  // OKAY from outrunning the process.
  bool okay_owed = false;      // the client's last WRTE is not yet acknowledged
  // The close waits until to_child is written, so that the process reads all its input before it
  // sees the end.
  bool close_stdin_after = false;
  std::string v2_in;           // the client's packets, not yet whole
  std::string canned;          // what a service answered in vphone itself
  // The descriptor stays open until drop(); this flag keeps it out of poll, which would otherwise
  // report the end of file on every pass without sleeping.
  bool out_eof = false;
  bool err_eof = false;
};

Connection::Connection(AdbServer& server, int fd) : server_(server), fd_(fd) {}

// The ids are copied first because drop() erases from streams_ and would invalidate the iterator
// of a loop over it.
Connection::~Connection() {
  std::vector<uint32_t> ids;
  for (const auto& [id, s] : streams_) ids.push_back(id);
  for (uint32_t id : ids) drop(id, false);
}

// Loops until the whole message is out, since a send may take only part of it. MSG_NOSIGNAL turns
// a vanished client into an error instead of SIGPIPE. A failure clears alive_, after which further
// sends do nothing, so callers need not check.
void Connection::send(uint32_t command, uint32_t arg0, uint32_t arg1, std::string_view payload) {
  if (!alive_) return;
  std::string bytes = encode_message(command, arg0, arg1, payload);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      alive_ = false;
      return;
    }
    done += static_cast<size_t>(n);
  }
}

// Replaces token_ on every call, so a signature counts only for the token sent last.
void Connection::send_auth_token() {
  token_.assign(kTokenSize, '\0');
  if (getrandom(token_.data(), token_.size(), 0) != static_cast<ssize_t>(token_.size())) {
    alive_ = false;
    return;
  }
  send(kAuth, kAuthToken, 0, token_);
}

void Connection::run() {
  std::vector<char> buf(64 * 1024);
  while (alive_) {
    std::vector<pollfd> fds;
    // owners[i - 1] describes fds[i], as fds[0] is the socket. It holds ids and not pointers
    // because a client message handled after the poll may drop a stream.
    std::vector<std::pair<uint32_t, int>> owners;  // stream id, which fd (0 in, 1 out, 2 err)
    fds.push_back({fd_, POLLIN, 0});
    bool reaping = false;
    for (auto& [id, s] : streams_) {
      // Writability is asked for only while bytes are waiting; an idle pipe is nearly always
      // writable and would keep poll from sleeping.
      if (!s->to_child.empty() && s->in >= 0) {
        fds.push_back({s->in, POLLOUT, 0});
        owners.emplace_back(id, 0);
      }
      // Output is left unread until the client acknowledges the last WRTE. The pipe then fills up
      // and slows the process down, so nothing piles up here.
      if (!s->awaiting_okay) {
        if (s->out >= 0 && !s->out_eof) {
          fds.push_back({s->out, POLLIN, 0});
          owners.emplace_back(id, 1);
        }
        if (s->err >= 0 && !s->err_eof) {
          fds.push_back({s->err, POLLIN, 0});
          owners.emplace_back(id, 2);
        }
      }
      // The exit of a process makes none of these descriptors ready. While one is still to be
      // collected, poll wakes after 50 ms instead of 1000 so that finish() can look again.
      if ((s->out < 0 || s->out_eof) && (s->err < 0 || s->err_eof) && s->helper > 0 && !s->reaped) {
        reaping = true;
      }
    }
    int r = poll(fds.data(), fds.size(), reaping ? 50 : 1000);
    if (r < 0 && errno != EINTR) break;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = read(fd_, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      reader_.feed(buf.data(), static_cast<size_t>(n));
      // One read may bring several messages or only a part of one; reader_ keeps the remainder,
      // and 0 means that more bytes are needed.
      Message m;
      std::string error;
      for (;;) {
        int got = reader_.next(&m, &error);
        if (got == 0) break;
        if (got < 0) {
          server_.report("adb: a client broke the protocol (" + error + "); its connection is closed");
          alive_ = false;
          break;
        }
        if (!handle(m) || !alive_) {
          alive_ = false;
          break;
        }
      }
    }
    for (size_t i = 1; i < fds.size() && alive_; ++i) {
      if (fds[i].revents == 0) continue;
      auto it = streams_.find(owners[i - 1].first);
      if (it == streams_.end()) continue;
      Stream& s = *it->second;
      switch (owners[i - 1].second) {
        case 0:
          flush_child(s);
          break;
        case 1:
          // Checked again because an earlier entry of the same pass may have sent a WRTE: when
          // both outputs are ready, stdout goes first and stderr waits for the next OKAY.
          if (!s.awaiting_okay) read_output(s, s.out, kShellStdout);
          break;
        case 2:
          if (!s.awaiting_okay) read_output(s, s.err, kShellStderr);
          break;
      }
    }
    // finish() may drop its stream, so the loop runs over copied ids and looks each one up again.
    std::vector<uint32_t> ids;
    for (const auto& [id, s] : streams_) ids.push_back(id);
    for (uint32_t id : ids) {
      auto it = streams_.find(id);
      if (it != streams_.end()) finish(*it->second);
    }
  }
  alive_ = false;
}

// CNXN is taken in any state and AUTH only while a signature is awaited. The result is true on
// every path; the handlers end a connection through alive_.
bool Connection::handle(const Message& m) {
  if (m.command == kCnxn) {
    on_connect(m);
    return true;
  }
  if (m.command == kAuth) {
    if (state_ == kWaitAuth) on_auth(m);
    return true;
  }
  // Nothing but the handshake before it is done.
  if (state_ != kOnline) return true;
  switch (m.command) {
    case kOpen:
      on_open(m);
      break;
    case kWrte:
      on_write(m);
      break;
    case kOkay:
      on_okay(m);
      break;
    case kClse:
      on_close(m);
      break;
    default:
      break;  // SYNC, STLS and unknown commands: not offered, ignored
  }
  return true;
}

void Connection::on_connect(const Message& m) {
  // A new handshake starts over: what was open is closed.
  std::vector<uint32_t> ids;
  for (const auto& [id, s] : streams_) ids.push_back(id);
  for (uint32_t id : ids) drop(id, false);
  if (m.arg1 < 256) {
    server_.report("adb: a client offered a maximum payload of " + std::to_string(m.arg1) +
                   " bytes; its connection is closed");
    alive_ = false;
    return;
  }
  // Settles on one of two versions. Below kVersionSkipChecksum the reader also verifies the
  // checksums of incoming messages.
  version_ = m.arg0 < kVersionSkipChecksum ? kVersionMin : kVersionSkipChecksum;
  // The smaller of the two limits holds for both sides: it bounds what the reader accepts and the
  // size of the WRTE payloads sent.
  max_payload_ = m.arg1 < kMaxPayload ? m.arg1 : kMaxPayload;
  reader_.set_max_payload(max_payload_);
  reader_.set_check_checksum(version_ < kVersionSkipChecksum);
  state_ = kWaitAuth;
  auth_failures_ = 0;
  send_auth_token();
}

void Connection::on_auth(const Message& m) {
  if (m.arg0 == kAuthSignature) {
    PublicKey key;
    std::string error;
    std::string text = server_.user_key_text();
    if (!text.empty() && key.parse(text, &error) && key.verify(token_, m.payload)) {
      state_ = kOnline;
      send(kCnxn, version_, max_payload_, server_.banner());
      return;
    }
    // An absent key is not reported, only one that does not parse. Either way the attempt counts
    // as a failure.
    if (!text.empty() && !key.valid()) {
      server_.report("adb: " + server_.options().key_file + " is not a usable key: " + error);
    }
    if (++auth_failures_ > kMaxAuthFailures) {
      server_.report("adb: a client failed to sign " + std::to_string(kMaxAuthFailures) +
                     " times; its connection is closed");
      alive_ = false;
      return;
    }
    send_auth_token();
    return;
  }
  if (m.arg0 == kAuthPublicKey) {
    // A phone would ask its user; this one takes no key but the user's own,
    // and that one has to sign.
    PublicKey offered;
    std::string error;
    std::string comment;
    std::string_view text(m.payload);
    size_t blank = text.find(' ');
    if (blank != std::string_view::npos) {
      comment = std::string(text.substr(blank + 1));
      while (!comment.empty() && (comment.back() == '\0' || comment.back() == '\n')) comment.pop_back();
      // The comment is the client's own text and goes into a report, so control characters become
      // '?' and anything beyond 64 bytes is cut.
      for (char& c : comment) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
      }
      if (comment.size() > 64) comment = comment.substr(0, 64) + "...";
    }
    if (!offered.parse(text, &error)) {
      server_.report("adb: refused a malformed client key: " + error);
    } else if (!refused_reported_) {
      server_.report("adb: refused client key" + (comment.empty() ? "" : " \"" + comment + "\"") +
                     ": only the key in " + server_.options().key_file + " is accepted");
    }
    // Set after a malformed key as well: a well-formed key is reported only if no key was refused
    // before it, a malformed one each time. No answer is sent, and the state stays kWaitAuth.
    refused_reported_ = true;
  }
}

// Message ids are seen from the sender: arg0 is the client's id for the stream, kept as remote. A
// refused service is answered with CLSE and local id 0, and its Stream is never stored.
void Connection::on_open(const Message& m) {
  const uint32_t remote = m.arg0;
  ServiceRequest request = parse_service(m.payload);
  auto s = std::make_unique<Stream>();
  s->local = next_id_++;
  s->remote = remote;
  s->request = request;
  std::string error;
  bool ok = false;
  switch (request.kind) {
    case ServiceRequest::kShell:
    case ServiceRequest::kExec:
    case ServiceRequest::kSync:
      ok = open_process(*s, request, &error);
      break;
    case ServiceRequest::kRoot:
      s->canned = "adbd is already running as root\n";
      ok = true;
      break;
    case ServiceRequest::kUnroot:
      s->canned = "adbd cannot run as non-root on this phone\n";
      ok = true;
      break;
    case ServiceRequest::kReboot:
      // On success helper stays -1 and canned is empty, so finish() closes the stream right after
      // the OKAY.
      ok = server_.reboot(request.argument, &error);
      break;
    case ServiceRequest::kUnknown:
      break;
  }
  if (!ok) {
    if (!error.empty()) server_.report("adb: cannot open \"" + std::string(m.payload.c_str()) + "\": " + error);
    send(kClse, 0, remote, {});
    return;
  }
  // Goes out before the stream is in streams_, so the OKAY precedes any output of the stream.
  send(kOkay, s->local, remote, {});
  uint32_t id = s->local;
  streams_[id] = std::move(s);
}

// Connects a process in one of three ways: a terminal, three pipes for the second shell protocol
// without a pty, or one socket pair for the rest. On false the stream's descriptors are closed
// again.
bool Connection::open_process(Stream& s, const ServiceRequest& request, std::string* error) {
  SandboxProcess p;
  int child_in = -1, child_out = -1, child_err = -1;
  std::vector<int> child_fds;
  // Turns errno into text before the closes below can change it, then closes what has been opened
  // so far. This works because each descriptor is recorded in s or child_fds as soon as it exists.
  auto fail = [&](const std::string& why) {
    *error = why + ": " + std::strerror(errno);
    for (int fd : child_fds) close(fd);
    close_fd(&s.in);
    if (s.out != s.in) close_fd(&s.out);
    s.out = -1;
    close_fd(&s.err);
    return false;
  };
  s.v2 = request.kind == ServiceRequest::kShell && request.shell_v2;
  bool shell_env = request.kind != ServiceRequest::kSync;
  if (request.kind == ServiceRequest::kShell && request.pty) {
    int master = -1, slave = -1;
    if (!server_.open_terminal(&master, &slave, error)) return false;
    s.in = s.out = master;
    child_fds.push_back(slave);
    child_in = child_out = child_err = slave;
    p.controlling_tty = true;
    p.env.emplace_back("TERM", request.term.empty() ? "dumb" : request.term);
  } else if (s.v2) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0) return fail("cannot make a pipe");
    child_fds.push_back(in[0]);
    s.in = in[1];
    if (pipe2(out, O_CLOEXEC) != 0) return fail("cannot make a pipe");
    child_fds.push_back(out[1]);
    s.out = out[0];
    if (pipe2(err, O_CLOEXEC) != 0) return fail("cannot make a pipe");
    child_fds.push_back(err[1]);
    s.err = err[0];
    child_in = in[0];
    child_out = out[1];
    child_err = err[1];
  } else {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return fail("cannot make a socket pair");
    s.in = s.out = pair[0];
    child_fds.push_back(pair[1]);
    child_in = child_out = pair[1];
    // For a shell or exec the error output joins the normal output; for sync it is kept off the
    // socket, which carries the sync data.
    child_err = request.kind == ServiceRequest::kSync ? -1 : pair[1];
  }
  p.stdin_fd = child_in;
  p.stdout_fd = child_out;
  p.stderr_fd = child_err;
  int exec_fd = -1;
  if (request.kind == ServiceRequest::kSync) {
    exec_fd = open(server_.options().sync_helper.c_str(), O_RDONLY | O_CLOEXEC);
    if (exec_fd < 0) return fail("cannot open " + server_.options().sync_helper);
    p.exec_fd = exec_fd;
    p.args = {"adbd-sync"};
  } else {
    p.path = "/bin/sh";
    if (request.command.empty()) {
      p.args = {"sh"};
    } else {
      p.args = {"sh", "-c", request.command};
    }
  }
  pid_t helper = server_.spawn(p, shell_env, error);
  if (exec_fd >= 0) close(exec_fd);
  // Our copies of the child's ends must go. While one stayed open here, the outputs would never
  // reach their end and finish() would never close the stream.
  for (int fd : child_fds) close(fd);
  child_fds.clear();
  if (helper < 0) {
    close_fd(&s.in);
    if (s.out != s.in) close_fd(&s.out);
    s.out = -1;
    close_fd(&s.err);
    return false;
  }
  s.helper = helper;
  for (int fd : {s.in, s.out, s.err}) {
    if (fd >= 0) set_nonblocking(fd);
  }
  return true;
}

void Connection::on_write(const Message& m) {
  auto it = streams_.find(m.arg1);
  if (it == streams_.end() || it->second->remote != m.arg0) return;
  Stream& s = *it->second;
  s.okay_owed = true;
  // Measured before this payload is added: with max_payload_ at 4096, more than 16384 waiting
  // bytes end the connection. A client that waits for its OKAY stays below, since to_child is
  // empty by then and v2_in holds less than one packet.
  if (s.to_child.size() + s.v2_in.size() > 4u * max_payload_) {
    server_.report("adb: a client wrote without waiting for its acknowledgements; its connection is closed");
    alive_ = false;
    return;
  }
  if (!s.v2) {
    feed_child(s, m.payload);
    return;
  }
  s.v2_in += m.payload;
  // A packet may span several WRTEs, so an incomplete one stays in v2_in. The header is an id byte
  // and a little-endian length: bytes 00 01 00 00 mean 256.
  while (s.v2_in.size() >= kShellHeader) {
    const auto* h = reinterpret_cast<const uint8_t*>(s.v2_in.data());
    uint32_t length = static_cast<uint32_t>(h[1]) | static_cast<uint32_t>(h[2]) << 8 |
                      static_cast<uint32_t>(h[3]) << 16 | static_cast<uint32_t>(h[4]) << 24;
    if (length > max_payload_) {
      server_.report("adb: a shell packet of " + std::to_string(length) + " bytes; the connection is closed");
      alive_ = false;
      return;
    }
    if (s.v2_in.size() < kShellHeader + length) break;
    uint8_t id = h[0];
    std::string data = s.v2_in.substr(kShellHeader, length);
    s.v2_in.erase(0, kShellHeader + length);
    if (id == kShellStdin) {
      s.to_child += data;
    } else if (id == kShellCloseStdin) {
      // With a pty, input and output share one descriptor, and closing it would cut off the output
      // too, so the request has no effect there.
      if (s.in != s.out) s.close_stdin_after = true;
    } else if (id == kShellWindowSize && s.in == s.out && s.in >= 0) {
      int rows = 0, cols = 0, x = 0, y = 0;
      // Rows come first: "24x80,0x0" gives 24 rows and 80 columns. Values that do not fit the
      // unsigned short fields of winsize are ignored.
      if (std::sscanf(data.c_str(), "%dx%d,%dx%d", &rows, &cols, &x, &y) == 4 && rows >= 0 &&
          cols >= 0 && rows < 65536 && cols < 65536 && x >= 0 && y >= 0 && x < 65536 && y < 65536) {
        winsize ws{static_cast<unsigned short>(rows), static_cast<unsigned short>(cols),
                   static_cast<unsigned short>(x), static_cast<unsigned short>(y)};
        ioctl(s.in, TIOCSWINSZ, &ws);
      }
    }
  }
  // Needed even when no whole packet arrived: it sends the OKAY without which the client would not
  // send the rest.
  flush_child(s);
}

void Connection::feed_child(Stream& s, const std::string& data) {
  s.to_child += data;
  flush_child(s);
}

// Writes until to_child is empty or the process takes no more. In the second case it returns with
// the OKAY still owed, and run() calls it again once the descriptor is writable. Input that can no
// longer be delivered is discarded, so the client still gets its OKAY.
void Connection::flush_child(Stream& s) {
  while (!s.to_child.empty()) {
    if (s.in < 0) {
      s.to_child.clear();
      break;
    }
    ssize_t n = write(s.in, s.to_child.data(), s.to_child.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      s.to_child.clear();  // the process no longer reads: its input is gone
      break;
    }
    s.to_child.erase(0, static_cast<size_t>(n));
  }
  if (s.close_stdin_after && s.in >= 0 && s.in != s.out) {
    close_fd(&s.in);
    s.close_stdin_after = false;
  }
  if (s.okay_owed) {
    s.okay_owed = false;
    send(kOkay, s.local, s.remote, {});
  }
}

void Connection::read_output(Stream& s, int fd, uint8_t packet_id) {
  // The packet header counts towards the payload, so room is left for it and the framed data still
  // fits max_payload_.
  size_t room = s.v2 ? max_payload_ - kShellHeader : max_payload_;
  std::string data(room, '\0');
  ssize_t n = read(fd, data.data(), data.size());
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
  if (n <= 0) {
    // End of output (a terminal's master reads EIO once the last slave is
    // closed).
    if (fd == s.out) s.out_eof = true;
    if (fd == s.err) s.err_eof = true;
    return;
  }
  data.resize(static_cast<size_t>(n));
  s.awaiting_okay = true;
  send(kWrte, s.local, s.remote, s.v2 ? shell_packet(packet_id, data) : data);
}

// Moves a stream towards its end as far as possible without waiting; whatever is still outstanding
// makes it return and be tried on a later pass. s is gone after drop().
void Connection::finish(Stream& s) {
  const uint32_t id = s.local;
  if (s.helper < 0) {
    // A service answered in vphone: its text, then the end.
    if (s.awaiting_okay) return;
    if (!s.canned.empty()) {
      size_t n = s.canned.size() < max_payload_ ? s.canned.size() : max_payload_;
      s.awaiting_okay = true;
      send(kWrte, s.local, s.remote, std::string_view(s.canned).substr(0, n));
      s.canned.erase(0, n);
      return;
    }
    drop(id, true);
    return;
  }
  bool outputs_done = (s.out < 0 || s.out_eof) && (s.err < 0 || s.err_eof);
  if (!outputs_done) return;
  if (!s.v2) {
    drop(id, true);
    return;
  }
  // The second shell protocol ends with the exit status.
  if (!s.reaped) {
    int status = 0;
    // WNOHANG because a process may close its outputs and run on; a blocking wait would stall the
    // whole connection.
    pid_t done = waitpid(s.helper, &status, WNOHANG);
    if (done != s.helper) return;
    s.reaped = true;
    // A death by signal is reported as shells do, 128 plus the signal: SIGKILL (9) gives 137.
    s.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  }
  if (s.awaiting_okay) return;
  std::string code(1, static_cast<char>(s.exit_status & 0xff));
  send(kWrte, s.local, s.remote, shell_packet(kShellExit, code));
  drop(id, true);
}

// Only clears the flag; the next pass of run() polls the outputs again or sends the next piece of
// canned.
void Connection::on_okay(const Message& m) {
  auto it = streams_.find(m.arg1);
  if (it == streams_.end()) return;
  it->second->awaiting_okay = false;
}

void Connection::on_close(const Message& m) {
  auto it = streams_.find(m.arg1);
  if (it == streams_.end() || it->second->remote != m.arg0) return;
  drop(m.arg1, false);
}

// Closes the descriptors before ending the process. tell_client is false when the client closed
// the stream, started a new handshake or is being disconnected.
void Connection::drop(uint32_t local_id, bool tell_client) {
  auto it = streams_.find(local_id);
  if (it == streams_.end()) return;
  Stream& s = *it->second;
  if (tell_client) send(kClse, s.local, s.remote, {});
  // Forgets the duplicate so that one descriptor is not closed twice; by the second close its
  // number could belong to another file.
  if (s.out == s.in) s.out = -1;
  close_fd(&s.in);
  close_fd(&s.out);
  close_fd(&s.err);
  if (s.helper > 0 && !s.reaped) {
    kill(s.helper, SIGTERM);
    wait_sandbox_process(s.helper);
  }
  streams_.erase(it);
}

}  // namespace vphone::adb
