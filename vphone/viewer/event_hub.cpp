// The viewer's event streams: see event_hub.h.
#include "event_hub.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "json_text.h"
#include "log_daemon.h"
#include "modem_device.h"
#include "phone.h"
#include "sysfs.h"

namespace vphone {

namespace {

// Where the display backlight's class device may sit, by the names phone
// kernels give it. The first one present is used.
constexpr const char* kBacklightDirs[] = {
    "/class/backlight/zelk_backlight",
    "/class/backlight/panel",
    "/class/leds/lcd-backlight",
};

std::string log_json(size_t index, const LogLine& line) {
  std::string text = line.text;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  std::string formatted = format_threadtime(line);
  if (!formatted.empty() && formatted.back() == '\n') formatted.pop_back();
  return json_dump(
      {{"i", index}, {"priority", line.priority}, {"tag", line.tag}, {"text", text}, {"line", formatted}});
}

std::string at_json(size_t index, const AtCommand& command) {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(command.time.time_since_epoch()).count();
  time_t sec = static_cast<time_t>(ms / 1000);
  struct tm tm;
  localtime_r(&sec, &tm);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms % 1000));
  return json_dump({{"i", index},
                    {"port", command.port},
                    {"text", command.text},
                    {"reply", command.reply},
                    {"time", std::string(stamp)}});
}

std::string state_json(const std::string& key, const std::string& value) {
  return json_dump(state_key_json(key, value, nullptr));
}

std::string phone_json(Phone& phone) {
  return json_dump(
      {{"profile", phone.profile().name}, {"boot", phone.boot_count()}, {"running", phone.program_running()}});
}

// The events of items [from, end) (items[k] has index from + k): the
// newest ones that fit in `max_bytes`, oldest first.
template <typename T, typename Format>
std::string backlog(const std::vector<T>& items, size_t from, size_t end, size_t max_bytes, Format format) {
  size_t count = std::min(items.size(), end > from ? end - from : 0);
  std::vector<std::string> kept;
  size_t bytes = 0;
  for (size_t k = count; k-- > 0;) {
    std::string e = format(from + k, items[k]);
    if (bytes + e.size() > max_bytes) break;
    bytes += e.size();
    kept.push_back(std::move(e));
  }
  std::string text;
  text.reserve(bytes);
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) text += *it;
  return text;
}

// The level to four places, as the page shows it.
std::string backlight_json(double level) { return json_dump({{"level", std::round(level * 10000) / 10000}}); }

}  // namespace

double display_backlight(Phone& phone) {
  SysFs& fs = phone.sysfs();
  for (const char* dir : kBacklightDirs) {
    std::string base = dir;
    if (!fs.exists(base + "/brightness")) continue;
    long level = std::strtol(fs.show(base + "/brightness").c_str(), nullptr, 10);
    long max = fs.exists(base + "/max_brightness")
                   ? std::strtol(fs.show(base + "/max_brightness").c_str(), nullptr, 10)
                   : 255;
    if (max <= 0) return -1;
    return std::clamp(static_cast<double>(level) / static_cast<double>(max), 0.0, 1.0);
  }
  return -1;
}

// ---- ViewerClient ------------------------------------------------------------

bool ViewerClient::take(std::string* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool ended = closed_ && queued_.empty();
  out->append(queued_);
  queued_.clear();
  queued_.shrink_to_fit();
  return !ended;
}

void ViewerClient::set_wake(std::function<void()> wake) {
  std::lock_guard<std::mutex> lock(mutex_);
  wake_ = std::move(wake);
  if (wake_ && (closed_ || !queued_.empty())) wake_();
}

void ViewerClient::closed() {
  std::function<void()> gone;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    queued_.clear();
    wake_ = nullptr;
    gone.swap(gone_);
  }
  if (gone) gone();
}

void ViewerClient::on_gone(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  gone_ = std::move(fn);
}

void ViewerClient::push(const std::string& event) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return;
  if (queued_.size() + event.size() > EventHub::kMaxQueuedBytes) {
    // A page this far behind is cut off rather than let grow without end;
    // its browser connects again and starts from a fresh backlog.
    closed_ = true;
    queued_.clear();
    queued_.shrink_to_fit();
  } else {
    queued_ += event;
  }
  if (wake_) wake_();
}

void ViewerClient::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  if (wake_) wake_();
}

bool ViewerClient::is_closed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

// ---- EventHub ----------------------------------------------------------------

EventHub::EventHub(std::function<Frame()> frames, std::function<void(bool)> watching)
    : frames_(std::move(frames)), watching_(std::move(watching)) {
  thread_ = std::thread([this] { run(); });
}

EventHub::~EventHub() { shutdown(); }

std::string EventHub::event(const char* name, const std::string& json) {
  return std::string("event: ") + name + "\ndata: " + json + "\n\n";
}

std::string EventHub::frame_json(const Frame& frame) {
  return json_dump({{"seq", frame.seq}, {"width", frame.width}, {"height", frame.height}, {"blank", frame.blank}});
}

void EventHub::attach(Phone* phone) {
  std::lock_guard<std::mutex> use(phone_mutex_);
  if (phone_) {
    if (state_watch_) phone_->state().unwatch(state_watch_);
    if (log_subscription_) phone_->log().unsubscribe(log_subscription_);
    Modem* modem = phone_->find_device<Modem>();
    if (modem && at_subscription_) modem->unsubscribe(at_subscription_);
  }
  state_watch_ = 0;
  log_subscription_ = 0;
  at_subscription_ = 0;
  phone_ = phone;
  log_cursor_ = 0;
  at_cursor_ = 0;
  boot_seen_ = -1;
  backlight_seen_ = -2;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_changes_.clear();
    phone_news_ = true;
    // Pages that were open see the new phone from its start: everything
    // is sent again as to a new page.
    if (phone) {
      for (auto& client : clients_) pending_.push_back(client);
      clients_.clear();
    }
  }
  if (phone_) {
    state_watch_ = phone_->state().watch("", [this](const std::string& key, const std::string& value) {
      std::lock_guard<std::mutex> lock(mutex_);
      // Without pages a change is dropped: a page's welcome sends the state whole.
      if (clients_.empty() && pending_.empty()) return;
      state_changes_.emplace_back(key, value);
      wake_.notify_all();
    });
    log_subscription_ = phone_->log().subscribe([this](const LogLine&) { note_activity(); });
    if (Modem* modem = phone_->find_device<Modem>())
      at_subscription_ = modem->subscribe([this](const AtCommand&) { note_activity(); });
  }
  wake_.notify_all();
}

void EventHub::note_activity() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Without pages nothing is sent: the cursors catch up when one connects.
  if ((clients_.empty() && pending_.empty()) || activity_) return;
  activity_ = true;
  wake_.notify_all();
}

std::shared_ptr<ViewerClient> EventHub::connect() {
  auto client = std::make_shared<ViewerClient>();
  bool first;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) {
      client->close();
      return client;
    }
    first = clients_.empty() && pending_.empty();
    pending_.push_back(client);
  }
  std::weak_ptr<ViewerClient> weak = client;
  client->on_gone([this, weak] {
    if (auto gone = weak.lock()) disconnect(gone);
  });
  wake_.notify_all();
  if (first && watching_) watching_(true);
  return client;
}

void EventHub::disconnect(const std::shared_ptr<ViewerClient>& client) {
  client->close();
  bool last;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto drop = [&](std::vector<std::shared_ptr<ViewerClient>>& v) {
      v.erase(std::remove(v.begin(), v.end(), client), v.end());
    };
    drop(clients_);
    drop(pending_);
    last = clients_.empty() && pending_.empty();
  }
  if (last && watching_) watching_(false);
}

size_t EventHub::clients() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return clients_.size() + pending_.size();
}

void EventHub::post_frame(const Frame& frame) { broadcast(event("frame", frame_json(frame))); }

void EventHub::post_results() { broadcast(event("results", "{}")); }

void EventHub::broadcast(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& client : clients_) client->push(text);
}

void EventHub::shutdown() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ && !thread_.joinable()) return;
    stopping_ = true;
    for (auto& client : clients_) client->close();
    for (auto& client : pending_) client->close();
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  attach(nullptr);
}

std::string EventHub::welcome_locked() {
  // Every welcome starts with "reset": a page whose stream was cut and
  // connected again gets the backlog anew and must not show it twice.
  std::string text = event("reset", "{}");
  if (phone_) {
    Phone& phone = *phone_;
    text += event("phone", phone_json(phone));
    // The backlog carries each key's type; later changes only the value.
    for (const StateTree::Item& item : phone.state().items()) {
      text += event("state", json_dump(state_key_json(item.key, item.value, &item.type)));
    }
    text += event("backlight", backlight_json(backlight_seen_ < -1 ? display_backlight(phone) : backlight_seen_));
    size_t from = log_cursor_ > kBacklogLines ? log_cursor_ - kBacklogLines : 0;
    text += backlog(phone.log().lines(from), from, log_cursor_, kBacklogLogBytes,
                    [](size_t i, const LogLine& line) { return event("log", log_json(i, line)); });
    if (Modem* modem = phone.find_device<Modem>()) {
      size_t at_from = at_cursor_ > kBacklogCommands ? at_cursor_ - kBacklogCommands : 0;
      text += backlog(modem->commands(at_from), at_from, at_cursor_, kBacklogAtBytes,
                      [](size_t i, const AtCommand& c) { return event("at", at_json(i, c)); });
    }
  }
  if (frames_) {
    Frame frame = frames_();
    if (frame.seq != 0) text += event("frame", frame_json(frame));
  }
  return text;
}

void EventHub::poll_locked(bool any_clients) {
  if (!phone_) return;
  Phone& phone = *phone_;
  std::string text;
  int boot = phone.boot_count();
  bool running = phone.program_running();
  bool phone_changed = boot != boot_seen_ || running != running_seen_;
  if (phone_changed) {
    boot_seen_ = boot;
    running_seen_ = running;
    text += event("phone", phone_json(phone));
  }
  std::vector<std::pair<std::string, std::string>> changes;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    changes.swap(state_changes_);
  }
  for (const auto& [key, value] : changes) text += event("state", state_json(key, value));

  // Without pages the cursors just follow, so that nothing is formatted.
  size_t log_size = phone.log().size();
  if (log_size > log_cursor_) {
    if (any_clients) {
      // lines() may hold lines added since size() was read; those wait for
      // the next round.
      std::vector<LogLine> lines = phone.log().lines(log_cursor_);
      for (size_t k = 0; k < lines.size() && log_cursor_ + k < log_size; ++k)
        text += event("log", log_json(log_cursor_ + k, lines[k]));
    }
    log_cursor_ = log_size;
  }
  if (Modem* modem = phone.find_device<Modem>()) {
    size_t count = modem->command_count();
    if (count > at_cursor_) {
      if (any_clients) {
        std::vector<AtCommand> commands = modem->commands(at_cursor_);
        for (size_t k = 0; k < commands.size() && at_cursor_ + k < count; ++k)
          text += event("at", at_json(at_cursor_ + k, commands[k]));
      }
      at_cursor_ = count;
    }
  }
  // The backlight's level is stored through the state tree, so it can
  // only have changed with a state change (or a new phone).
  if (any_clients && (phone_changed || !changes.empty())) {
    double level = display_backlight(phone);
    if (level != backlight_seen_) {
      backlight_seen_ = level;
      text += event("backlight", backlight_json(level));
    }
  } else if (!any_clients) {
    backlight_seen_ = -2;
  }
  if (!text.empty()) broadcast(text);
}

void EventHub::run() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] {
        return stopping_ || activity_ || !pending_.empty() || !state_changes_.empty() || phone_news_;
      });
      if (stopping_) return;
      activity_ = false;
      phone_news_ = false;
    }
    std::lock_guard<std::mutex> use(phone_mutex_);
    bool any;
    std::vector<std::shared_ptr<ViewerClient>> fresh;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      any = !clients_.empty();
      fresh = pending_;
    }
    poll_locked(any);
    // New pages get their backlog after the changes up to now went out,
    // then join the pages that get every change from here on. They stay
    // among the pending ones meanwhile, so that what happens during the
    // welcome still wakes the hub. The pages of one round get the same
    // welcome, made once: many pages opened at once cost one welcome, not
    // one each in turn before a page opened after them gets its own.
    if (!fresh.empty()) {
      const std::string welcome = welcome_locked();
      for (auto& client : fresh) client->push(welcome);
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto& client : fresh) {
        auto it = std::find(pending_.begin(), pending_.end(), client);
        if (it == pending_.end()) continue;  // gone meanwhile
        pending_.erase(it);
        if (!client->is_closed()) clients_.push_back(client);
      }
      // Lines added while the new pages were welcomed go out next round.
      activity_ = true;
    }
  }
}

}  // namespace vphone
