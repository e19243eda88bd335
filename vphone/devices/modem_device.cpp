// The simulated modem's ports: pty pairs, the /dev links, the command
// lines read from them, the faults that shape each answer, and the one
// thread that does all of it (so the interpreter and the port queues need
// no lock; only the command log is shared).
#include "modem_device.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <sstream>

#include "numbers.h"
#include "sandbox.h"

namespace vphone {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Modem::Port {
  struct Out {
    Clock::time_point at;
    std::string bytes;
    bool hang_up = false;  // the terminal closes once these bytes are out
  };
  std::string name;  // "stty_w1"
  int index = 0;
  int master = -1;
  int slave = -1;  // held open so the pty keeps its settings and never hangs up
  std::string pts;
  std::string link;  // the phone's /dev node ("/dev/stty_w1")
  std::atomic<bool> present{false};
  Clock::time_point late_at{};  // when a late port appears; epoch: not late
  std::string input;            // received bytes of a command not yet ended
  bool echo = false;            // the firmware echoes what it receives (ATE1)
  bool canonical = false;       // the tty is left in canonical line mode
  char last_end = 0;            // the line end just received, 0 after other bytes
  std::deque<Out> out;          // answers waiting for their time, in order
  std::string stream;           // endless reply: text repeated until the next command
  milliseconds stream_every{0};
  Clock::time_point next_stream{};
};

namespace {

// The longest command line kept; longer input is dropped up to its line end.
constexpr size_t kMaxCommand = 4096;

std::string frame(const AtReply& reply, bool with_final) {
  std::string bytes;
  for (const std::string& line : reply.lines) bytes += "\r\n" + line + "\r\n";
  if (with_final) bytes += "\r\n" + reply.final + "\r\n";
  return bytes;
}

bool is_port_name(const std::string& name) {
  for (bool lte : {false, true}) {
    for (const std::string& port : modem_port_names(lte)) {
      if (port == name) return true;
    }
  }
  return false;
}

// A new terminal: from the sandbox's own devpts once one stands (so that
// the program finds its ports and no terminal of the host), from the
// host's before that. The slave is opened from the master, by no path.
bool open_pty(const PhoneRoot& terminals, bool canonical, int* master, int* slave,
              std::string* pts, std::string* error) {
  std::string why;
  int m = terminals.ok()
              ? terminals.open_file(std::string(kSandboxPtyDir) + "/pts/ptmx", O_RDWR | O_NOCTTY, 0, &why)
              : posix_openpt(O_RDWR | O_NOCTTY);
  int unlock = 0, number = -1;
  if (m < 0 || ioctl(m, TIOCSPTLCK, &unlock) != 0 || ioctl(m, TIOCGPTN, &number) != 0) {
    *error = "modem: cannot create a pseudo-terminal: " + (why.empty() ? std::strerror(errno) : why);
    if (m >= 0) close(m);
    return false;
  }
  const std::string name = "/dev/pts/" + std::to_string(number);
  int s = ioctl(m, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC);
  struct termios tio;
  if (s < 0 || tcgetattr(s, &tio) != 0) {
    *error = std::string("modem: cannot open ") + name + ": " + std::strerror(errno);
    if (s >= 0) close(s);
    close(m);
    return false;
  }
  // The driver's ttys pass bytes through untouched: no echo, no line
  // editing, no CR/LF translation. A port left in canonical mode (a fault)
  // keeps a fresh tty's line discipline: reads end at a line feed, a
  // carriage return from the modem becomes one, erase and kill characters
  // edit the line. Its echo stays off: echo is the firmware's own fault.
  if (canonical) {
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOKE);
    tio.c_lflag |= ICANON;
    tio.c_iflag |= ICRNL;
  } else {
    cfmakeraw(&tio);
  }
  tcsetattr(s, TCSANOW, &tio);
  fcntl(m, F_SETFD, FD_CLOEXEC);
  fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
  *master = m;
  *slave = s;
  *pts = name;
  return true;
}

}  // namespace

bool modem_is_lte(const Profile& profile) {
  if (!profile.section<ModemProfile>().flavour.empty()) return profile.section<ModemProfile>().flavour == "lte";
  auto it = profile.properties.find("persist.modem.l.enable");
  return it != profile.properties.end() && it->second == "1";
}

std::vector<std::string> modem_port_names(bool lte) {
  std::vector<std::string> names;
  for (int i = 0; i < 5; ++i) names.push_back((lte ? "stty_lte" : "stty_w") + std::to_string(i));
  return names;
}

// The escapes of a raw reply's text: \r, \n, \t, \\ and \xHH.
bool unescape(const std::string& text, std::string* out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      *out += text[i];
      continue;
    }
    if (++i >= text.size()) return false;
    switch (text[i]) {
      case 'r': *out += '\r'; break;
      case 'n': *out += '\n'; break;
      case 't': *out += '\t'; break;
      case '\\': *out += '\\'; break;
      case 'x': {
        const std::string hex = text.substr(i + 1, 2);
        if (hex.size() != 2 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
        *out += static_cast<char>(std::strtol(hex.c_str(), nullptr, 16));
        i += 2;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

bool parse_fault_text(const std::string& text, ModemFault* out) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  ModemFault fault;
  size_t i = 0;
  if (i < words.size() && is_port_name(words[i])) fault.port = words[i++];
  if (i >= words.size()) return false;
  fault.kind = words[i++];
  std::vector<std::string> args(words.begin() + static_cast<long>(i), words.end());
  if (fault.kind == "reply") {
    size_t at = text.find("reply");
    fault.text = text.substr(at + 5);
    fault.text.erase(0, fault.text.find_first_not_of(' '));
    if (fault.text.empty()) return false;
  } else if (fault.kind == "raw" || fault.kind == "hangup") {
    // The text after the kind (and, for raw, an optional pause in ms) is
    // taken as it stands, blanks included, one separating blank dropped.
    size_t at = text.find(fault.kind) + fault.kind.size();
    std::string rest = text.substr(at);
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    if (fault.kind == "raw" && !args.empty() && parse_int(args[0], 0, 9999999, &fault.delay_ms)) {
      rest.erase(0, rest.find_first_not_of(' '));
      rest.erase(0, args[0].size());
      if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    }
    if (!unescape(rest, &fault.text)) return false;
    if (fault.kind == "raw" && fault.text.empty()) return false;
  } else if (fault.kind == "silent" || fault.kind == "error" || fault.kind == "prompt") {
    if (!args.empty()) return false;
  } else if (fault.kind == "slow") {
    if (args.size() != 1 || !parse_int(args[0], 0, 9999999, &fault.delay_ms)) return false;
  } else if (fault.kind == "endless") {
    if (args.size() > 1 || (args.size() == 1 && !parse_int(args[0], 0, 9999999, &fault.delay_ms))) return false;
  } else if (fault.kind == "long") {
    if (args.size() > 1 || (args.size() == 1 && !parse_int(args[0], 0, 9999999, &fault.length))) return false;
  } else if (fault.kind == "cut") {
    if (args.size() > 2) return false;
    if (args.size() >= 1 && (!parse_int(args[0], 0, 9999999, &fault.pieces) || fault.pieces < 1)) return false;
    if (args.size() == 2 && !parse_int(args[1], 0, 9999999, &fault.delay_ms)) return false;
  } else {
    return false;
  }
  *out = fault;
  return true;
}

Modem::Modem() = default;

Modem::~Modem() { stop(); }

bool Modem::attach(PhoneContext& phone, std::string* error) {
  return start(phone.profile, phone.state, phone.root, error);
}

void Modem::on_boot() {
  run_on_loop([this] {
    timers_.clear();
    for (auto& port : ports_) {
      port->input.clear();
      port->out.clear();
      port->stream.clear();
      port->stream_every = milliseconds(0);
    }
    interpreter_->reset();
  });
}

bool Modem::start(const Profile& profile, StateTree& state, const PhoneRoot& root,
                  std::string* error) {
  root_ = root;
  profile_ = &profile;
  state_ = &state;
  lte_ = modem_is_lte(profile);
  const ModemProfile& mp = profile.section<ModemProfile>();
  interpreter_ = std::make_unique<AtInterpreter>(
      mp, lte_, state, [this](milliseconds delay, std::function<void()> fn) {
        timers_.push_back(Timer{Clock::now() + delay, std::move(fn)});
      });
  interpreter_->declare_state();
  for (const std::string& id : AtInterpreter::command_ids()) state.declare("modem.fault." + id, "");
  fault_uses_.assign(mp.faults.size(), 0);

  // Links left in /dev by an earlier run point at ptys that are gone or
  // belong to someone else.
  for (bool lte : {false, true}) {
    for (const std::string& name : modem_port_names(lte)) root_.remove("/dev/" + name, nullptr);
  }

  Clock::time_point now = Clock::now();
  for (const std::string& name : modem_port_names(lte_)) {
    auto port = std::make_unique<Port>();
    port->name = name;
    port->index = static_cast<int>(ports_.size());
    port->link = "/dev/" + name;
    auto listed = [&name](const std::vector<std::string>& ports) {
      return std::find(ports.begin(), ports.end(), name) != ports.end();
    };
    port->echo = listed(mp.echo_ports);
    port->canonical = listed(mp.canonical_ports);
    if (!open_pty(terminals_, port->canonical, &port->master, &port->slave, &port->pts, error)) {
      ports_.push_back(std::move(port));
      stop();
      return false;
    }
    bool absent = std::find(mp.absent_ports.begin(), mp.absent_ports.end(), name) !=
                  mp.absent_ports.end();
    auto late = mp.late_ports.find(name);
    if (late != mp.late_ports.end() && !absent) {
      port->late_at = now + milliseconds(late->second);
      absent = true;
    }
    state.declare("modem.port." + name, absent ? "0" : "1", KeyType::flag());
    ports_.push_back(std::move(port));
  }

  // The profile's [state] may start any of these keys elsewhere.
  for (const auto& [key, value] : profile.state) {
    if ((key.rfind("modem.", 0) == 0 || key.rfind("sim.", 0) == 0) && state.has(key)) {
      state.set(key, value, nullptr);
    }
  }

  for (auto& port : ports_) {
    if (state.get("modem.port." + port->name) == "1") {
      set_present(*port, true);
      if (!port->present) {
        *error = "modem: cannot link " + port->link + " to " + port->pts + ": " +
                 std::strerror(errno);
        stop();
        return false;
      }
    }
    Port* p = port.get();
    watch_ids_.push_back(state.watch("modem.port." + port->name,
                                     [this, p](const std::string&, const std::string& value) {
                                       set_present(*p, value == "1");
                                     }));
  }

  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) {
    *error = std::string("modem: eventfd: ") + std::strerror(errno);
    stop();
    return false;
  }
  next_readback_ = now + milliseconds(mp.readback_interval_ms);
  stopping_ = false;
  thread_ = std::thread([this] { loop(); });
  return true;
}

void Modem::stop() {
  stopping_ = true;
  if (thread_.joinable()) {
    wake();
    thread_.join();
  }
  if (state_) {
    for (int id : watch_ids_) state_->unwatch(id);
  }
  watch_ids_.clear();
  for (auto& port : ports_) {
    if (port->present) root_.remove(port->link, nullptr);
    if (port->master >= 0) close(port->master);
    if (port->slave >= 0) close(port->slave);
  }
  ports_.clear();
  interpreter_.reset();
  if (wake_fd_ >= 0) close(wake_fd_);
  wake_fd_ = -1;
}

std::string Modem::pty_path(const std::string& name) const {
  for (const auto& port : ports_) {
    if (port->name == name) return port->pts;
  }
  return {};
}

void Modem::set_present(Port& port, bool present) {
  if (present) {
    // Already there: relinking would leave a moment without a node, in
    // which an opener that was told the port is present finds none.
    if (port.present) return;
    port.present = root_.make_link(port.pts, port.link, nullptr);
  } else {
    root_.remove(port.link, nullptr);
    port.present = false;
  }
}

// Called on the loop thread.
bool Modem::renew_terminal(Port& port, std::string* error) {
  // The new terminal takes the node before the old one goes, so that an
  // opener who saw a hang-up finds the port.
  int master = -1, slave = -1;
  std::string pts;
  if (!open_pty(terminals_, port.canonical, &master, &slave, &pts, error)) return false;
  const int old_master = port.master, old_slave = port.slave;
  port.master = master;
  port.slave = slave;
  port.pts = pts;
  // Replaced in one step: an opener never finds the node missing.
  if (port.present) root_.make_link(pts, port.link, nullptr);
  if (old_master >= 0) close(old_master);
  if (old_slave >= 0) close(old_slave);
  port.out.clear();
  port.input.clear();
  return true;
}

bool Modem::on_sandbox_ready(const PhoneRoot& inside, std::string* error) {
  bool ok = true;
  run_on_loop([&] {
    terminals_ = inside;
    for (auto& port : ports_) ok = renew_terminal(*port, error) && ok;
  });
  return ok;
}

void Modem::wake() {
  uint64_t one = 1;
  if (wake_fd_ >= 0 && write(wake_fd_, &one, sizeof one) < 0) {
    // The counter is full, so the loop is awake anyway.
  }
}

void Modem::run_on_loop(std::function<void()> fn) {
  if (!thread_.joinable() || std::this_thread::get_id() == thread_.get_id()) {
    if (interpreter_) fn();
    return;
  }
  std::unique_lock<std::mutex> lock(inbox_mutex_);
  inbox_.push_back(std::move(fn));
  uint64_t ticket = ++inbox_posted_;
  wake();
  inbox_done_.wait(lock, [&] { return inbox_run_ >= ticket || stopping_; });
}

void Modem::run_timers(Clock::time_point now) {
  std::vector<Timer> due;
  for (auto it = timers_.begin(); it != timers_.end();) {
    if (it->at <= now) {
      due.push_back(std::move(*it));
      it = timers_.erase(it);
    } else {
      ++it;
    }
  }
  for (Timer& timer : due) timer.fn();
}

void Modem::loop() {
  const ModemProfile& mp = profile_->section<ModemProfile>();
  const std::string readback = "\r\n" + mp.readback_text + "\r\n";
  while (!stopping_) {
    {
      std::vector<std::function<void()>> tasks;
      uint64_t posted;
      {
        std::lock_guard<std::mutex> lock(inbox_mutex_);
        tasks.swap(inbox_);
        posted = inbox_posted_;
      }
      for (auto& task : tasks) task();
      if (!tasks.empty()) {
        std::lock_guard<std::mutex> lock(inbox_mutex_);
        inbox_run_ = posted;
        inbox_done_.notify_all();
      }
    }
    Clock::time_point now = Clock::now();
    run_timers(now);
    for (auto& port : ports_) {
      if (port->late_at != Clock::time_point{} && now >= port->late_at) {
        port->late_at = Clock::time_point{};
        // The node first: whoever sees the state key at 1 may open it.
        set_present(*port, true);
        state_->set("modem.port." + port->name, "1", nullptr);
      }
    }
    if (mp.readback_interval_ms > 0 && now >= next_readback_) {
      for (auto& port : ports_) {
        // Unread text is lost when the port's buffer is full, as the
        // driver drops it.
        if ((port->index == 0 || port->index == 3) && port->present && port->out.empty() &&
            write(port->master, readback.data(), readback.size()) < 0) {
        }
      }
      next_readback_ = now + milliseconds(mp.readback_interval_ms);
    }
    for (auto& port : ports_) flush_port(*port, now);

    // Sleep until input, a wake-up, or the next thing due (without end
    // when nothing is due: everything that adds something wakes the loop).
    Clock::time_point next = Clock::time_point::max();
    for (const Timer& t : timers_) next = std::min(next, t.at);
    for (auto& port : ports_) {
      if (port->late_at != Clock::time_point{}) next = std::min(next, port->late_at);
      if (!port->out.empty()) next = std::min(next, port->out.front().at);
      if (port->stream_every.count() > 0) next = std::min(next, port->next_stream);
    }
    if (mp.readback_interval_ms > 0) next = std::min(next, next_readback_);
    std::vector<pollfd> fds;
    fds.push_back(pollfd{wake_fd_, POLLIN, 0});
    for (auto& port : ports_) {
      short events = POLLIN;
      if (!port->out.empty() && port->out.front().at <= now) events |= POLLOUT;
      fds.push_back(pollfd{port->master, events, 0});
    }
    bool waiting_to_write = false;
    for (size_t i = 1; i < fds.size(); ++i) waiting_to_write |= (fds[i].events & POLLOUT) != 0;
    long wait = next == Clock::time_point::max() ? -1 : std::chrono::duration_cast<milliseconds>(next - now).count() + 1;
    if (waiting_to_write) wait = wait < 0 ? 1000 : std::min<long>(wait, 1000);
    if (next != Clock::time_point::max() && wait < 0) wait = 0;
    if (poll(fds.data(), fds.size(), static_cast<int>(wait)) < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) {
      uint64_t count;
      if (read(wake_fd_, &count, sizeof count) < 0) {
      }
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents & POLLIN) read_port(*ports_[i - 1]);
    }
  }
  std::lock_guard<std::mutex> lock(inbox_mutex_);
  inbox_done_.notify_all();
}

void Modem::flush_port(Port& port, Clock::time_point now) {
  while (!port.out.empty() && port.out.front().at <= now) {
    std::string& bytes = port.out.front().bytes;
    ssize_t n = bytes.empty() ? 0 : write(port.master, bytes.data(), bytes.size());
    if (n < 0) return;  // full: POLLOUT brings us back
    bytes.erase(0, static_cast<size_t>(n));
    if (!bytes.empty()) return;
    const bool last = port.out.front().hang_up;
    port.out.pop_front();
    if (last) {
      hang_up(port);
      return;
    }
  }
  if (port.out.empty() && port.stream_every.count() > 0 && now >= port.next_stream) {
    if (write(port.master, port.stream.data(), port.stream.size()) < 0) {
      // Nobody reads it: the repeat is dropped, the next one follows.
    }
    port.next_stream = now + port.stream_every;
  }
}

// The port's terminal goes away under its readers, as when the modem
// driver resets the channel: a descriptor the program holds sees the
// hang-up, and a new terminal takes the node for the next opener.
void Modem::hang_up(Port& port) {
  // Give the reader up to a second to take the last bytes (the terminal's
  // input queue, which the modem's own slave descriptor shows, filled a
  // moment after the write): a hang-up drops what is still queued.
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(milliseconds(10));
    int queued = 0;
    if (i >= 5 && (ioctl(port.slave, FIONREAD, &queued) != 0 || queued == 0)) break;
  }
  std::string error;
  if (!renew_terminal(port, &error)) {
    // No terminal to be had: the port is gone until the next boot.
    close(port.master);
    close(port.slave);
    port.master = port.slave = -1;
    port.out.clear();
    port.input.clear();
  }
}

void Modem::read_port(Port& port) {
  char buf[4096];
  ssize_t n = read(port.master, buf, sizeof buf);
  // Echo goes out as the characters come in, ahead of any answer.
  if (port.echo && n > 0) send(port, std::string(buf, static_cast<size_t>(n)), milliseconds(0));
  for (ssize_t i = 0; i < n; ++i) {
    char c = buf[i];
    if (c == '\r' || c == '\n') {
      if (port.input.size() > kMaxCommand) {
        port.input.clear();
      } else if (!port.input.empty()) {
        std::string command;
        command.swap(port.input);
        on_command(port, command, c);
      } else if (c == '\n' && port.last_end == '\r') {
        // CR LF: one line end, shown on the command it ended.
        std::lock_guard<std::mutex> lock(log_mutex_);
        for (auto it = log_.rbegin(); it != log_.rend(); ++it) {
          if (it->port == port.name) {
            if (it->ending == "\r") it->ending = "\r\n";
            break;
          }
        }
      }
      port.last_end = c;
    } else {
      port.last_end = 0;
      if (port.input.size() <= kMaxCommand) port.input += c;
    }
  }
}

void Modem::send(Port& port, const std::string& bytes, milliseconds after) {
  Clock::time_point base = Clock::now();
  if (!port.out.empty()) base = std::max(base, port.out.back().at);
  port.out.push_back(Port::Out{base + after, bytes});
}

const ModemFault* Modem::find_fault(const Port& port, const std::string& command,
                                    ModemFault* scratch) {
  std::string id = AtInterpreter::command_id(command);
  if (!id.empty() && parse_fault_text(state_->get("modem.fault." + id), scratch) &&
      (scratch->port.empty() || scratch->port == port.name)) {
    return scratch;
  }
  const std::vector<ModemFault>& faults = profile_->section<ModemProfile>().faults;
  for (size_t i = 0; i < faults.size(); ++i) {
    const ModemFault& f = faults[i];
    bool prefix = !f.command.empty() && f.command.back() == '*';
    bool matches = prefix ? command.compare(0, f.command.size() - 1, f.command, 0,
                                            f.command.size() - 1) == 0
                          : command == f.command;
    if (!matches || (!f.port.empty() && f.port != port.name)) continue;
    if (f.times > 0 && fault_uses_[i] >= f.times) continue;
    ++fault_uses_[i];
    return &f;
  }
  return nullptr;
}

void Modem::on_command(Port& port, const std::string& text, char ending) {
  // A new command ends a reply that was still streaming.
  port.stream.clear();
  port.stream_every = milliseconds(0);

  ModemFault scratch;
  const ModemFault* fault = find_fault(port, text, &scratch);
  std::string kind = fault ? fault->kind : "";
  std::string bytes;
  if (kind == "silent") {
    // Nothing at all, and the command has no effect.
  } else if (kind == "error") {
    bytes = "\r\nERROR\r\n";
  } else {
    AtReply reply = interpreter_->handle(port.index, text);
    if (kind == "reply") reply.lines = {fault->text};
    if (kind == "long") {
      // Digits only, so that no "OK" or "ERROR" hides in it.
      std::string line;
      for (int i = 0; i < fault->length; ++i) line += static_cast<char>('0' + i % 10);
      reply.lines = {line};
    }
    if (kind == "prompt") {
      bytes = "\r\n> ";
    } else if (kind == "raw" || kind == "hangup") {
      bytes = fault->text;
    } else if (kind == "endless") {
      if (!fault->text.empty()) reply.lines = {fault->text};
      if (reply.lines.empty()) reply.lines = {"+PENDING"};
      bytes = frame(reply, false);
      if (fault->delay_ms > 0) {
        port.stream = "\r\n" + reply.lines.back() + "\r\n";
        port.stream_every = milliseconds(fault->delay_ms);
        port.next_stream = Clock::now() + port.stream_every;
      }
    } else {
      bytes = frame(reply, true);
    }
  }

  // A raw reply's bars split it into pieces.
  std::vector<std::string> pieces;
  if (kind == "raw") {
    size_t start = 0;
    for (size_t bar; (bar = bytes.find('|', start)) != std::string::npos; start = bar + 1)
      pieces.push_back(bytes.substr(start, bar - start));
    pieces.push_back(bytes.substr(start));
    bytes.clear();
    for (const std::string& piece : pieces) bytes += piece;
  }

  AtCommand entry{port.name, text, bytes, std::string(1, ending), std::chrono::system_clock::now(), Clock::now()};
  std::vector<std::function<void(const AtCommand&)>> to_call;
  {
    std::lock_guard<std::mutex> lock(log_mutex_);
    log_.push_back(entry);
    if (log_.size() > kMaxCommands + kMaxCommands / 4) {
      size_t drop = log_.size() - kMaxCommands;
      log_.erase(log_.begin(), log_.begin() + static_cast<long>(drop));
      log_dropped_ += drop;
    }
    for (const auto& [id, fn] : subscribers_) to_call.push_back(fn);
  }
  log_changed_.notify_all();
  for (auto& fn : to_call) fn(entry);

  if (kind == "hangup") {
    send(port, bytes, milliseconds(0));
    port.out.back().hang_up = true;
    return;
  }
  if (bytes.empty()) return;
  if (kind == "raw") {
    for (size_t i = 0; i < pieces.size(); ++i)
      send(port, pieces[i], i == 0 ? milliseconds(0) : milliseconds(fault->delay_ms));
  } else if (kind == "slow") {
    send(port, bytes, milliseconds(fault->delay_ms));
  } else if (kind == "cut") {
    // Separate writes far enough apart that the reader gets each alone.
    milliseconds gap(fault->delay_ms > 0 ? fault->delay_ms : 20);
    size_t pieces = std::min<size_t>(static_cast<size_t>(fault->pieces), bytes.size());
    size_t start = 0;
    for (size_t i = 0; i < pieces; ++i) {
      size_t end = bytes.size() * (i + 1) / pieces;
      send(port, bytes.substr(start, end - start), i == 0 ? milliseconds(0) : gap);
      start = end;
    }
  } else {
    send(port, bytes, milliseconds(0));
  }
}

size_t Modem::command_count() const {
  std::lock_guard<std::mutex> lock(log_mutex_);
  return log_dropped_ + log_.size();
}

std::vector<AtCommand> Modem::commands(size_t from) const {
  std::lock_guard<std::mutex> lock(log_mutex_);
  size_t at = from > log_dropped_ ? from - log_dropped_ : 0;
  if (at >= log_.size()) return {};
  return std::vector<AtCommand>(log_.begin() + static_cast<long>(at), log_.end());
}

long Modem::wait_command(const std::function<bool(const AtCommand&)>& match, size_t from,
                         milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(log_mutex_);
  auto deadline = Clock::now() + timeout;
  size_t next = from;
  for (;;) {
    next = std::max(next, log_dropped_);
    for (; next < log_dropped_ + log_.size(); ++next) {
      if (match(log_[next - log_dropped_])) return static_cast<long>(next);
    }
    if (log_changed_.wait_until(lock, deadline) == std::cv_status::timeout && next >= log_dropped_ + log_.size()) {
      return -1;
    }
  }
}

long Modem::wait_command(const std::string& text, size_t from, milliseconds timeout) const {
  return wait_command([&text](const AtCommand& c) { return c.text == text; }, from, timeout);
}

int Modem::subscribe(std::function<void(const AtCommand&)> fn) {
  std::lock_guard<std::mutex> lock(log_mutex_);
  int id = next_subscriber_++;
  subscribers_[id] = std::move(fn);
  return id;
}

void Modem::unsubscribe(int id) {
  std::lock_guard<std::mutex> lock(log_mutex_);
  subscribers_.erase(id);
}

}  // namespace vphone
