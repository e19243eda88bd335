// The audio service behind the control pipes (see audio_service.h).
#include "audio_service.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "log_daemon.h"
#include "state_tree.h"

namespace vphone {

namespace {

constexpr int kLogDebug = 3;
constexpr int kLogWarn = 5;
// The "slow" mode: what one tick drains and how often.
constexpr size_t kSlowChunk = 32;
// The poll timeout of serve() in this mode. At 32 bytes a tick, 4096 bytes of filling take 128
// ticks, about 2.6 s, to drain.
constexpr int kSlowTickMs = 20;

bool valid_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A route or a number as the service reads it: decimal or 0x hex.
bool parse_number(const std::string& text, long long* out) {
  // A refusal leaves *out untouched, so a caller's starting value stands.
  if (text.empty() || text.size() > 18) return false;
  size_t start = 0;
  int base = 10;
  // A bare "0x" is too short for this branch: it is read as decimal and refused at the "x".
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    start = 2;
    base = 16;
  }
  long long v = 0;
  for (size_t i = start; i < text.size(); ++i) {
    char c = text[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    // "0x1f" gives 1, then 1 * 16 + 15 = 31. A sign is not a digit, so "-1" has already been
    // refused.
    v = v * base + d;
  }
  *out = v;
  return true;
}

// Routes are shown in one form however the command wrote them: "128" and "0x80" both become
// "0x80".
std::string show_route(long long v) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", v);
  return text;
}

}  // namespace

bool parse_audio_command(const std::string& text, std::vector<std::pair<std::string, std::string>>* pairs,
                         std::string* why) {
  pairs->clear();
  // The comma operator stores the reason and then yields false; the refusals below use the same
  // form.
  if (text.empty()) return *why = "empty", false;
  if (text.size() > kAudioCommandMax) return *why = "longer than the service's buffer", false;
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
    // unsigned, they fail the second.
    if (c < 0x20 || c > 0x7e) return *why = "a byte that is not printable text", false;
  }
  size_t pos = 0;
  // A final ";" puts pos at the end of the text and stops the loop: in "dsp_loop=0;" it stands at
  // 10, so pos becomes 11, the size. A second ";" would leave an empty piece, which is refused for
  // want of "=".
  while (pos < text.size()) {
    size_t end = text.find(';', pos);
    bool last = end == std::string::npos;
    std::string piece = text.substr(pos, last ? std::string::npos : end - pos);
    size_t eq = piece.find('=');
    if (eq == std::string::npos) return *why = "\"" + piece + "\" is not key=value", false;
    // The first "=" splits the piece, so a value may hold more of them: "a=b=c" is the key "a"
    // with the value "b=c".
    std::string key = piece.substr(0, eq), value = piece.substr(eq + 1);
    if (key.empty() || value.empty()) return *why = "\"" + piece + "\" lacks a key or a value", false;
    for (char c : key) {
      if (!valid_key_char(c)) return *why = "\"" + key + "\" is not a key", false;
    }
    pairs->emplace_back(key, value);
    if (last) break;
    pos = end + 1;
  }
  return true;
}

// The serving thread uses the members, and destroying a joinable std::thread ends the process, so
// it is joined here first.
AudioService::~AudioService() { detach(); }

bool AudioService::attach(PhoneContext& phone, std::string* error) {
  return start(phone.profile.section<AudioProfile>(), phone.root, phone.state, &phone.log, error);
}

// Leaves audio.commands alone, so the count of accepted texts runs on across a reboot.
void AudioService::reset_state() {
  for (const char* key : {"audio.playback", "audio.loop"}) set(key, "0");
  for (const char* key : {"audio.playback.route", "audio.playback.rate", "audio.playback.channels",
                          "audio.playback.file", "audio.loop.out", "audio.loop.in", "audio.loop.type"}) {
    set(key, "");
  }
}

// The order matters: keys, then pipes, then the wake descriptor, and the thread last, so that
// serve() starts on a finished pipes_. A failure part way leaves the readers already in pipes_ for
// detach() to close.
bool AudioService::start(const AudioProfile& profile,
                         const PhoneRoot& root, StateTree& state,
                         LogDaemon* log, std::string* error) {
  profile_ = profile;
  root_ = root;
  state_ = &state;
  log_ = log;
  // What the service does, shown: the world sets none of it.
  for (const char* key : {"audio.playback", "audio.loop"}) {
    state_->declare_default(key, "0", KeyType::flag().output());
  }
  for (const char* key : {"audio.playback.route", "audio.playback.rate", "audio.playback.channels",
                          "audio.playback.file", "audio.loop.out", "audio.loop.in", "audio.loop.type"}) {
    state_->declare_default(key, "", KeyType::text().output());
  }
  state_->declare_default("audio.commands", "0", KeyType::integer(0, LLONG_MAX).output());
  reset_state();
  for (const std::string& phone_path : profile_.pipes) {
    if (!root_.make_fifo(phone_path, 0666, error)) {
      *error = "audio: cannot make the pipe: " + *error;
      return false;
    }
    Pipe pipe;
    pipe.path = phone_path;
    if (!open_reader(pipe, error)) return false;
    pipes_.push_back(std::move(pipe));
  }
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) {
    *error = "audio: eventfd: " + std::string(std::strerror(errno));
    return false;
  }
  if (profile_.mode == "slow") {
    for (Pipe& pipe : pipes_) {
      // Shrunk before the filling, so that fewer bytes fill it: with 4096-byte pages, eight writes
      // of 512.
      fcntl(pipe.fd, F_SETPIPE_SZ, 4096);
      fill(pipe);
    }
    if (!state.has("audio.fill")) state.declare("audio.fill", "0");
    // The callback just raises a flag. serve() does the filling, so once the thread runs, a pipe's
    // junk count is touched by that thread alone.
    fill_watch_ = state.watch("audio.fill", [this](const std::string&, const std::string&) { fill_asked_ = true; });
  }
  if (!pipes_.empty()) thread_ = std::thread([this] { serve(); });
  return true;
}

// Fills the pipe to the brim with the service's own bytes, which it then
// skips as it drains them.
void AudioService::fill(Pipe& pipe) {
  // A non-blocking open for writing needs a reader to exist, so open_reader() must have succeeded
  // on this pipe before.
  int w = root_.open_file(pipe.path, O_WRONLY | O_NONBLOCK, 0, nullptr);
  if (w < 0) return;
  char bytes[512];
  std::memset(bytes, '#', sizeof bytes);
  // Non-blocking writes end the loop with an error once the pipe has no room; junk counts just the
  // bytes that went in.
  ssize_t n;
  while ((n = write(w, bytes, sizeof bytes)) > 0) pipe.junk += static_cast<size_t>(n);
  close(w);
}

// The reader end the service keeps open. A new one is opened before the
// old is closed, so that a writer's open never finds the pipe without a
// reader; a reader opened after the last writer left does not report that
// writer's hang-up, so each text ends with exactly one.
bool AudioService::open_reader(Pipe& pipe, std::string* error) {
  // The program may have put anything in the pipe's place: only a FIFO
  // reached without a link is read.
  std::string why;
  // O_NONBLOCK lets the open return at once although no writer is there yet.
  int fd = root_.open_file(pipe.path, O_RDONLY | O_NONBLOCK, 0, &why);
  struct stat st;
  // fstat() looks at the file that was opened, not at whatever the path may name by now.
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode))) {
    close(fd);
    fd = -1;
    why = pipe.path + ": refused, not a pipe";
  }
  if (fd < 0) {
    if (error) *error = "audio: cannot open the pipe " + why;
    return false;
  }
  // Reached with a good new reader in hand. A failed reopen has returned above, and the old
  // descriptor stays in use.
  if (pipe.fd >= 0) close(pipe.fd);
  pipe.fd = fd;
  return true;
}

void AudioService::on_boot() {
  // The service outlives the program: a reboot ends what it was playing,
  // as the media server is restarted with the rest of user space.
  std::lock_guard<std::mutex> lock(mutex_);
  reset_state();
}

// The order is unwatch, wake, join, close: the thread polls and reads these descriptors, so they
// must outlive it. Each step checks what it undoes and resets it, so a second call, such as the
// destructor's, does nothing.
void AudioService::detach() {
  if (state_ && fill_watch_) state_->unwatch(fill_watch_);
  fill_watch_ = 0;
  if (thread_.joinable()) {
    // An eventfd takes its count as an eight-byte integer.
    uint64_t one = 1;
    ssize_t n = write(wake_fd_, &one, sizeof one);
    (void)n;
    thread_.join();
  }
  for (Pipe& pipe : pipes_) {
    if (pipe.fd >= 0) close(pipe.fd);
    pipe.fd = -1;
  }
  pipes_.clear();
  if (wake_fd_ >= 0) close(wake_fd_);
  wake_fd_ = -1;
}

void AudioService::serve() {
  const bool slow = profile_.mode == "slow";
  const bool stalled = profile_.mode == "stalled";
  for (;;) {
    std::vector<pollfd> fds;
    // Slot 0 is the wake descriptor, and in "reading" mode pipe i sits in slot i + 1. A stalled
    // service waits on slot 0 alone, without a timeout, until detach().
    fds.push_back({wake_fd_, POLLIN, 0});
    if (!stalled && !slow) {
      for (Pipe& pipe : pipes_) fds.push_back({pipe.fd, POLLIN, 0});
    }
    int n = poll(fds.data(), fds.size(), slow ? kSlowTickMs : -1);
    if (n < 0 && errno != EINTR) return;
    if (fds[0].revents) return;
    // Taken once before the loop, so that one request refills each pipe; a request arriving
    // meanwhile is kept for the next tick.
    const bool refill = slow && fill_asked_.exchange(false);
    for (size_t i = 0; i < pipes_.size(); ++i) {
      if (refill) fill(pipes_[i]);
      // "slow" must be tested first and "stalled" ruled out next, because in both modes fds has no
      // slot i + 1.
      if (slow) drain(pipes_[i], kSlowChunk);
      else if (!stalled && fds[i + 1].revents) drain(pipes_[i], kAudioCommandMax * 4);
    }
  }
}

// Reads what is there (at most `limit` bytes); end of file (no writer
// left, nothing unread) ends the text.
void AudioService::drain(Pipe& pipe, size_t limit) {
  char buffer[1024];
  size_t taken = 0;
  while (taken < limit) {
    // The limit counts filling as well as text, so a slow tick moves at most 32 bytes of either.
    size_t want = std::min(sizeof buffer, limit - taken);
    ssize_t n = read(pipe.fd, buffer, want);
    if (n > 0) {
      taken += static_cast<size_t>(n);
      // With 20 bytes of junk left and 32 read, 20 are skipped and the last 12 belong to a text.
      size_t skip = std::min(pipe.junk, static_cast<size_t>(n));
      pipe.junk -= skip;
      // A text of exactly 1024 bytes still fits. Past that the bytes are dropped but reading goes
      // on to the writer's close, so that the rest is not taken for a new text.
      if (pipe.pending.size() + (static_cast<size_t>(n) - skip) > kAudioCommandMax) {
        pipe.overlong = true;
      } else {
        pipe.pending.append(buffer + skip, static_cast<size_t>(n) - skip);
      }
      continue;
    }
    if (n == 0) {
      // An end of file with nothing collected is no text: the writer sent nothing, or it was
      // fill() closing its own end.
      if (!pipe.pending.empty() || pipe.overlong) finish_text(pipe);
      open_reader(pipe, nullptr);
    }
    return;  // EAGAIN: a writer is still there
  }
}

// Clears the pipe's buffer and flag before handle() runs, so the next writer's text starts from
// nothing.
void AudioService::finish_text(Pipe& pipe) {
  std::string text = pipe.overlong ? std::string() : pipe.pending;
  bool overlong = pipe.overlong;
  pipe.pending.clear();
  pipe.overlong = false;
  if (overlong) {
    note(kLogWarn, "ignored: a text longer than " + std::to_string(kAudioCommandMax) + " bytes");
    return;
  }
  handle(text);
}

// Each text reaches this once, whether carried out, ignored or overlong, and so texts_ counts
// texts and not log lines. It counts without a log too.
void AudioService::note(int priority, const std::string& text) {
  ++texts_;
  if (log_) log_->add(priority, "audio", text);
}

// An equal value is not written again, so a repeated command causes no new write to the key.
void AudioService::set(const std::string& key, const std::string& value) {
  if (!state_->has(key)) {
    state_->declare(key, value);
  } else if (state_->get(key) != value) {
    state_->set(key, value, nullptr);
  }
}

void AudioService::handle(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string why;
  if (!parse_audio_command(text, &pairs, &why)) {
    note(kLogWarn, "ignored: " + text + " (" + why + ")");
    return;
  }
  // The map drops the order of the pairs, so a command may name its switch last, as in
  // "dsploop_type=1;dsp_loop=1".
  std::map<std::string, std::string> v(pairs.begin(), pairs.end());
  // The count() test comes first because v[key] would add a missing key with an empty value.
  auto number = [&](const char* key, long long* out) { return v.count(key) && parse_number(v[key], out); };
  long long flag = 0;
  // A text holding both switches is taken as a playback; its dsp_loop is not looked at.
  if (v.count("out_devices_test")) {
    if (!number("out_devices_test", &flag) || flag > 1) {
      note(kLogWarn, "ignored: " + text + " (out_devices_test is neither 0 nor 1)");
      return;
    }
    // A stop changes the switch alone; the route, rate and file of the last playback stay
    // readable.
    if (flag == 0) {
      set("audio.playback", "0");
    } else {
      // All checks come before the first set(), so a refused start leaves a running playback as it
      // was. The switch is set last, so whoever sees it turn "1" finds the details in place.
      long long route = 0, rate = 0, channels = 0;
      if (!number("test_stream_route", &route) || !number("samplerate", &rate) ||
          !number("channels", &channels) || !v.count("filepath")) {
        note(kLogWarn, "ignored: " + text + " (a playback needs a route, a rate, channels and a file)");
        return;
      }
      std::string file = v["filepath"];
      struct stat st;
      // file[0] exists because the parser refuses empty values. Two dots are refused anywhere,
      // even inside a name such as "/a..b".
      if (file[0] != '/' || file.find("..") != std::string::npos || !root_.stat(file, &st) ||
          !S_ISREG(st.st_mode)) {
        note(kLogWarn, "ignored: " + text + " (cannot open " + file + ")");
        return;
      }
      set("audio.playback.route", show_route(route));
      set("audio.playback.rate", std::to_string(rate));
      set("audio.playback.channels", std::to_string(channels));
      set("audio.playback.file", file);
      set("audio.playback", "1");
    }
  } else if (v.count("dsp_loop")) {
    if (!number("dsp_loop", &flag) || flag > 1) {
      note(kLogWarn, "ignored: " + text + " (dsp_loop is neither 0 nor 1)");
      return;
    }
    if (flag == 0) {
      set("audio.loop", "0");
    } else {
      long long out = 0, in = 0, type = 0;
      if (!number("test_out_stream_route", &out) || !number("test_in_stream_route", &in) ||
          !number("dsploop_type", &type)) {
        note(kLogWarn, "ignored: " + text + " (a loop needs its out and in routes and its type)");
        return;
      }
      set("audio.loop.out", show_route(out));
      set("audio.loop.in", show_route(in));
      set("audio.loop.type", std::to_string(type));
      set("audio.loop", "1");
    }
  } else {
    note(kLogWarn, "ignored: " + text + " (neither a playback nor a loop)");
    return;
  }
  // The switches are already set when note() raises texts(), so a caller waiting on that count can
  // read them.
  note(kLogDebug, "command: " + text);
  long long count = 0;
  parse_number(state_->get("audio.commands"), &count);
  set("audio.commands", std::to_string(count + 1));
}

}  // namespace vphone
