// The log daemon: one thread polls the writer socket (datagrams, one per
// line) and the reader socket's listener; each reader connection gets a
// thread of its own that copies lines out of the store under the lock and
// sends them without it, so a reader that stops reading holds up nobody
// but itself. Lines are stored in a deque with the absolute index of its
// front, which lets the oldest lines go without renumbering the rest.
#include "log_daemon.h"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <list>

#include "unix_socket.h"
#include "wire.h"

namespace vphone {

namespace {

constexpr size_t kMaxReaders = 64;
constexpr size_t kReaderBatch = 256;
constexpr size_t kMaxRequestLine = 32;
// How long a reader may take to send its request line.
constexpr int kRequestTimeoutMs = 2000;
constexpr int kWriterBufferBytes = 1 << 20;

size_t line_bytes(const LogLine& line) { return sizeof line + line.tag.size() + line.text.size(); }

bool send_all(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

struct LogDaemon::Impl {
  // A follower that has sent everything sleeps in poll on its socket (its
  // peer going) and its waker, which append() wakes when it finds the
  // follower idle.
  struct Reader {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
    std::atomic<bool> idle{false};  // set under `mutex` once caught up
    Waker waker;
  };
  using Subscriber = std::shared_ptr<std::function<void(const LogLine&)>>;

  explicit Impl(size_t max) : max_lines(max < 10 ? 10 : max) {}

  const size_t max_lines;

  mutable std::mutex mutex;              // guards the store and `stopping`
  mutable std::condition_variable grew;  // a line was added, or stopping
  std::deque<LogLine> kept;
  size_t first = 0;  // absolute index of kept.front()
  size_t bytes = 0;
  size_t boot_start = 0;
  size_t malformed = 0;
  bool stopping = false;

  // Held while a line is stored and handed to subscribers, so that they
  // see lines in index order; recursive because a subscriber may add a
  // line or (un)subscribe.
  std::recursive_mutex dispatch_mutex;
  std::map<int, Subscriber> subscribers;
  int next_id = 1;

  std::mutex readers_mutex;
  std::list<std::shared_ptr<Reader>> readers;

  bool running = false;
  int writer_fd = -1;
  int listen_fd = -1;
  PhoneRoot root;
  std::string writer_path, reader_path;
  Waker waker;
  std::thread loop;

  void append(LogLine line);
  void trim_locked(std::vector<LogLine>* notes);
  void serve();
  void drain_writer(std::vector<char>& buffer);
  void accept_readers();
  void reap_readers(bool all);
  void serve_reader(Reader* reader);
};

void LogDaemon::Impl::append(LogLine line) {
  std::lock_guard<std::recursive_mutex> dispatch(dispatch_mutex);
  std::vector<LogLine> added;
  {
    std::lock_guard<std::mutex> lock(mutex);
    bytes += line_bytes(line);
    kept.push_back(line);
    added.push_back(std::move(line));
    trim_locked(&added);
  }
  grew.notify_all();
  {
    std::lock_guard<std::mutex> lock(readers_mutex);
    for (auto& r : readers) {
      if (r->idle.exchange(false)) r->waker.wake();
    }
  }
  if (subscribers.empty()) return;
  for (const LogLine& l : added) {
    std::vector<std::pair<int, Subscriber>> snapshot(subscribers.begin(), subscribers.end());
    for (auto& [id, fn] : snapshot) {
      // A call before this one may have unsubscribed it.
      if (subscribers.count(id) != 0) (*fn)(l);
    }
  }
}

// Drops the oldest tenth when the store is over its bounds and notes it in
// the log, so that a reader of the log knows lines are missing there.
void LogDaemon::Impl::trim_locked(std::vector<LogLine>* notes) {
  if (kept.size() <= max_lines && bytes <= kMaxBytes) return;
  size_t target_lines = max_lines - max_lines / 10;
  size_t target_bytes = kMaxBytes - kMaxBytes / 10;
  size_t dropped = 0;
  while (!kept.empty() && (kept.size() > target_lines || bytes > target_bytes)) {
    bytes -= line_bytes(kept.front());
    kept.pop_front();
    ++first;
    ++dropped;
  }
  if (boot_start < first) boot_start = first;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  LogLine note;
  note.sec = now.tv_sec;
  note.nsec = static_cast<int32_t>(now.tv_nsec);
  note.priority = 5;  // warning
  note.tag = "vphone";
  note.text = "log full: dropped the oldest " + std::to_string(dropped) + " lines\n";
  bytes += line_bytes(note);
  kept.push_back(note);
  notes->push_back(std::move(note));
}

void LogDaemon::Impl::serve() {
  std::vector<char> buffer(sizeof(vphone_wire::LogHeader) + vphone_wire::kLogMaxPayload + 1);
  for (;;) {
    pollfd fds[3] = {{waker.fd(), POLLIN, 0}, {writer_fd, POLLIN, 0}, {listen_fd, POLLIN, 0}};
    int n = poll(fds, 3, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (stopping) break;
    }
    if (fds[1].revents & POLLIN) drain_writer(buffer);
    if (fds[2].revents & POLLIN) accept_readers();
    reap_readers(false);
  }
}

void LogDaemon::Impl::drain_writer(std::vector<char>& buffer) {
  // Bounded so that a flood of datagrams cannot starve the reader listener.
  for (int i = 0; i < 1024; ++i) {
    ssize_t n = recv(writer_fd, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;
    LogLine line;
    // MSG_TRUNC makes `n` the datagram's real size, so an oversized one is
    // seen as such rather than decoded cut.
    if (static_cast<size_t>(n) > buffer.size() ||
        !decode_log_record(buffer.data(), static_cast<size_t>(n), &line)) {
      std::lock_guard<std::mutex> lock(mutex);
      ++malformed;
      continue;
    }
    append(std::move(line));
  }
}

void LogDaemon::Impl::accept_readers() {
  for (;;) {
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    reap_readers(false);
    std::lock_guard<std::mutex> lock(readers_mutex);
    if (readers.size() >= kMaxReaders) {
      close(fd);
      continue;
    }
    auto reader = std::make_shared<Reader>();
    reader->fd = fd;
    readers.push_back(reader);
    reader->thread = std::thread([this, r = reader.get()] { serve_reader(r); });
  }
}

void LogDaemon::Impl::reap_readers(bool all) {
  std::list<std::shared_ptr<Reader>> finished;
  {
    std::lock_guard<std::mutex> lock(readers_mutex);
    for (auto it = readers.begin(); it != readers.end();) {
      if (all) shutdown((*it)->fd, SHUT_RDWR);
      if (all || (*it)->done) {
        finished.push_back(*it);
        it = readers.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& r : finished) {
    if (r->thread.joinable()) r->thread.join();
    close(r->fd);
  }
}

void LogDaemon::Impl::serve_reader(Reader* reader) {
  int fd = reader->fd;
  // The request line: "dump", "follow" or "clear", within a short time.
  timeval tv{kRequestTimeoutMs / 1000, (kRequestTimeoutMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char request[kMaxRequestLine + 1];
  size_t got = 0;
  bool have_line = false;
  while (got < kMaxRequestLine) {
    ssize_t n = recv(fd, request + got, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (request[got] == '\n') {
      have_line = true;
      break;
    }
    ++got;
  }
  request[got] = '\0';
  bool follow = have_line && std::strcmp(request, "follow") == 0;
  bool dump = have_line && std::strcmp(request, "dump") == 0;
  if (have_line && std::strcmp(request, "clear") == 0) {
    // logcat -c: readers from now on start after the lines kept so far
    // (vphone's own record of them stays whole).
    std::lock_guard<std::mutex> lock(mutex);
    boot_start = first + kept.size();
  }

  size_t cursor = 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    cursor = boot_start;
  }
  std::vector<LogLine> batch;
  while (follow || dump) {
    batch.clear();
    {
      std::unique_lock<std::mutex> lock(mutex);
      if (stopping) break;
      if (cursor < first) cursor = first;  // dropped while this reader lagged
      size_t end = first + kept.size();
      if (cursor == end) {
        if (dump) break;
        reader->idle = true;
        lock.unlock();
        // Until a line comes (the waker) or the reader goes.
        pollfd p[2] = {{fd, POLLRDHUP, 0}, {reader->waker.fd(), POLLIN, 0}};
        if (poll(p, 2, -1) < 0 && errno != EINTR) break;
        if (p[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) break;
        reader->waker.clear();
        continue;
      }
      size_t count = std::min(kReaderBatch, end - cursor);
      for (size_t i = 0; i < count; ++i) batch.push_back(kept[cursor - first + i]);
      cursor += count;
    }
    std::string out;
    for (const LogLine& line : batch) {
      std::string record = encode_log_record(line);
      uint32_t size = static_cast<uint32_t>(record.size());
      out.append(reinterpret_cast<const char*>(&size), sizeof size);
      out += record;
    }
    if (!send_all(fd, out)) break;
  }
  shutdown(fd, SHUT_RDWR);
  reader->done = true;
}

LogDaemon::LogDaemon(size_t max_lines) : impl_(std::make_unique<Impl>(max_lines)) {}

LogDaemon::~LogDaemon() { stop(); }

bool LogDaemon::start(const PhoneRoot& root, const std::string& socket_dir, std::string* error) {
  Impl& d = *impl_;
  if (d.running) {
    if (error) *error = "log daemon already running";
    return false;
  }
  if (!d.waker.ok()) {
    if (error) *error = std::string("eventfd: ") + std::strerror(errno);
    return false;
  }
  d.root = root;
  d.writer_path = socket_dir + "/logdw";
  d.reader_path = socket_dir + "/logdr";
  // As on a phone: anyone may write, anyone may read.
  d.writer_fd = root.bind_socket(d.writer_path, SOCK_DGRAM, 0222, error);
  if (d.writer_fd < 0) return false;
  d.listen_fd = root.bind_socket(d.reader_path, SOCK_STREAM, 0666, error);
  if (d.listen_fd < 0) {
    close(d.writer_fd);
    root.remove(d.writer_path, nullptr);
    d.writer_fd = -1;
    return false;
  }
  // Room for a burst of lines while the daemon's thread is busy.
  setsockopt(d.writer_fd, SOL_SOCKET, SO_RCVBUF, &kWriterBufferBytes, sizeof kWriterBufferBytes);
  {
    std::lock_guard<std::mutex> lock(d.mutex);
    d.stopping = false;
  }
  d.waker.clear();
  d.running = true;
  d.loop = std::thread([&d] { d.serve(); });
  return true;
}

void LogDaemon::stop() {
  Impl& d = *impl_;
  if (!d.running) return;
  {
    std::lock_guard<std::mutex> lock(d.mutex);
    d.stopping = true;
  }
  d.grew.notify_all();
  d.waker.wake();
  if (d.loop.joinable()) d.loop.join();
  d.reap_readers(true);
  close(d.writer_fd);
  close(d.listen_fd);
  d.writer_fd = d.listen_fd = -1;
  d.root.remove(d.writer_path, nullptr);
  d.root.remove(d.reader_path, nullptr);
  d.running = false;
}

void LogDaemon::add(int priority, const std::string& tag, const std::string& text) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  LogLine line;
  line.sec = now.tv_sec;
  line.nsec = static_cast<int32_t>(now.tv_nsec);
  line.priority = priority;
  line.tag = tag;
  line.text = text;
  impl_->append(std::move(line));
}

void LogDaemon::new_boot() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->boot_start = impl_->first + impl_->kept.size();
}

size_t LogDaemon::size() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->first + impl_->kept.size();
}

std::vector<LogLine> LogDaemon::lines(size_t from) const {
  const Impl& d = *impl_;
  std::lock_guard<std::mutex> lock(d.mutex);
  std::vector<LogLine> out;
  size_t start = from < d.first ? 0 : from - d.first;
  for (size_t i = start; i < d.kept.size(); ++i) out.push_back(d.kept[i]);
  return out;
}

long LogDaemon::wait_for(const std::function<bool(const LogLine&)>& match, size_t from,
                         std::chrono::milliseconds timeout) const {
  const Impl& d = *impl_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock<std::mutex> lock(d.mutex);
  size_t next = from;
  for (;;) {
    if (next < d.first) next = d.first;
    for (; next < d.first + d.kept.size(); ++next) {
      if (match(d.kept[next - d.first])) return static_cast<long>(next);
    }
    if (d.grew.wait_until(lock, deadline) == std::cv_status::timeout) {
      // One last look: a line may have come with the time-out.
      if (next < d.first) next = d.first;
      for (; next < d.first + d.kept.size(); ++next) {
        if (match(d.kept[next - d.first])) return static_cast<long>(next);
      }
      return -1;
    }
  }
}

int LogDaemon::subscribe(std::function<void(const LogLine&)> fn) {
  std::lock_guard<std::recursive_mutex> lock(impl_->dispatch_mutex);
  int id = impl_->next_id++;
  impl_->subscribers[id] = std::make_shared<std::function<void(const LogLine&)>>(std::move(fn));
  return id;
}

void LogDaemon::unsubscribe(int id) {
  std::lock_guard<std::recursive_mutex> lock(impl_->dispatch_mutex);
  impl_->subscribers.erase(id);
}

size_t LogDaemon::malformed() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->malformed;
}

}  // namespace vphone
