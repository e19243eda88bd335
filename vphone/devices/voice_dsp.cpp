// The voice wake-up DSP (see voice_dsp.h).
#include "voice_dsp.h"

#include <cerrno>
#include <climits>
#include <vector>

#include "mixer_device.h"
#include "state_tree.h"

namespace vphone {

VoiceDspNode::VoiceDspNode(const VoiceDspProfile& profile, StateTree& state)
    : profile_(profile), state_(&state) {
  state.declare("wakeup.recognition", "0", KeyType::flag().output());
  state.declare("wakeup.firmware", "0", KeyType::integer(0, LLONG_MAX).output());
  state.declare("wakeup.reports", "0", KeyType::integer(0, LLONG_MAX).output());
  state.declare_default("wakeup.speak", "0", KeyType::flag());
  auto check = [this](const std::string&, const std::string&) { check_phrase(); };
  watch_ids_[0] = state.watch("audio.playback", check);
  watch_ids_[1] = state.watch(mixer_state_key("micbias2 power"), check);
  watch_ids_[2] = state.watch("wakeup.speak", [this](const std::string&, const std::string& value) {
    if (value != "1") return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      heard_ = false;  // a new phrase: it may be reported again
    }
    schedule(std::chrono::milliseconds(0));
    // Ready for the next phrase. If this calls the watch again, the value 0 ends it at the first
    // test.
    state_->set("wakeup.speak", "0", nullptr);
  });
  // Started last, when the members and state keys the thread uses are in place.
  timer_ = std::thread([this] { timer(); });
}

VoiceDspNode::~VoiceDspNode() { stop(); }

// Runs from VoiceDsp::detach and again from the destructor; the second run finds zero ids and no
// thread to join. The join is outside the lock because the timer needs mutex_ to leave its wait.
void VoiceDspNode::stop() {
  for (int& id : watch_ids_) {
    if (id) state_->unwatch(id);
    id = 0;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  if (timer_.joinable()) timer_.join();
}

void VoiceDspNode::set(const char* key, const std::string& value) {
  if (state_->get(key) != value) state_->set(key, value, nullptr);
}

bool VoiceDspNode::phrase_playing() const {
  return state_->get("audio.playback") == "1" && state_->get("audio.playback.route") == "0x1" &&
         state_->get("audio.playback.file") == profile_.phrase_file;
}

// A report is due once the phrase can reach a recognising DSP.
void VoiceDspNode::check_phrase() {
  bool ready = phrase_playing() && state_->get(mixer_state_key("micbias2 power")) == "1";
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // heard_ limits a recognition run to one report, and pending_ keeps a further state change
    // from restarting the delay. The lock ends here because schedule takes mutex_ itself.
    if (!ready || !recognizing_ || heard_ || pending_) return;
  }
  schedule(std::chrono::milliseconds(profile_.wake_delay_ms));
}

// Replaces a due time already set: a spoken phrase with delay 0 overtakes a recording still
// waiting out its wake_delay_ms.
void VoiceDspNode::schedule(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_ = true;
  due_ = std::chrono::steady_clock::now() + delay;
  changed_.notify_all();
}

// Sleeps without a limit while nothing is pending, otherwise until due_. A notification starts the
// loop over, so that a new due time, a cancelled report or a stop is seen.
void VoiceDspNode::timer() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (!pending_) {
      changed_.wait(lock);
      continue;
    }
    if (changed_.wait_until(lock, due_) != std::cv_status::timeout) continue;
    // The state may have changed while the wait was taking the mutex back, so the timeout alone
    // proves nothing.
    if (!pending_ || std::chrono::steady_clock::now() < due_) continue;
    // Cleared before the tests below, so a phrase that finds the DSP not ready is dropped, not
    // retried.
    pending_ = false;
    // The microphone must be biased and recognition running when the
    // phrase arrives, whoever speaks it.
    bool biased = state_->get(mixer_state_key("micbias2 power")) == "1";
    if (!recognizing_ || !biased || heard_) continue;
    heard_ = true;
    // With reports = 0 nothing is sent, yet the phrase counts as heard.
    for (int i = 0; i < profile_.reports; ++i) send_all(1);
    long long sent = std::atoll(state_->get("wakeup.reports").c_str()) + profile_.reports;
    lock.unlock();
    set("wakeup.reports", std::to_string(sent));
    lock.lock();
  }
}

// Under mutex_.
void VoiceDspNode::send_all(uint8_t byte) {
  for (auto& [id, connection] : connections_) connection->send(&byte, 1);
}

void VoiceDspNode::on_open(BridgeConnection& connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The pointer is borrowed: on_close must remove it before the connection goes away, or send_all
  // would use a dead one.
  connections_[connection.id()] = &connection;
}

void VoiceDspNode::on_close(BridgeConnection& connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  connections_.erase(connection.id());
  if (connections_.empty()) recognizing_ = false;
}

int VoiceDspNode::on_write_call(BridgeConnection&, IoctlCall& call, uint64_t address, size_t length) {
  if (length == 0) return 0;
  if (length > kMaxFirmware) return -EFBIG;
  std::vector<char> bytes(length);
  if (!call.read_memory(address, bytes.data(), length)) return -EFAULT;
  // Only the single bytes '0' and '1' are commands; another single byte falls through and counts
  // as firmware.
  if (length == 1 && (bytes[0] == '0' || bytes[0] == '1')) {
    bool start = bytes[0] == '1';
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (start && !loaded_) return -EINVAL;  // nothing to recognise with
      recognizing_ = start;
      heard_ = false;
      if (!start) pending_ = false;
    }
    set("wakeup.recognition", start ? "1" : "0");
    // The phrase may be playing already, in which case no state change would come to trigger the
    // check. It runs after the lock's scope, as it takes mutex_.
    if (start) check_phrase();
    return 1;
  }
  int answer;
  if (profile_.firmware_answer == "error") answer = -EIO;
  else if (profile_.firmware_answer == "one") answer = 1;
  else answer = static_cast<int>(length);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // An image of 4096 bytes answered with "one" returns 1 but counts as loaded, and the state key
    // shows 4096. A failed load also discards an earlier image, so the next start gets EINVAL.
    loaded_ = answer > 0;
  }
  set("wakeup.firmware", answer > 0 ? std::to_string(length) : "0");
  return answer;
}

int VoiceDspNode::on_ioctl(BridgeConnection& connection, IoctlCall& call) {
  if (call.request() != kStopRecognition) return DeviceNode::on_ioctl(connection, call);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    recognizing_ = false;
    pending_ = false;
    // The 0 byte gives a blocked reader something to return with.
    if (profile_.stop_releases) send_all(0);
  }
  set("wakeup.recognition", "0");
  return 0;
}

bool VoiceDsp::attach(PhoneContext& phone, std::string* error) {
  const VoiceDspProfile& profile = phone.profile.section<VoiceDspProfile>();
  // An absent DSP is no error; node_ and bridge_ stay null, which detach allows for.
  if (!profile.present) return true;
  node_ = std::make_shared<VoiceDspNode>(profile, phone.state);
  bridge_ = &phone.bridge;
  node_path_ = "/dev/rt5512";
  return phone.bridge.add_node(phone.root, node_path_, node_, error);
}

void VoiceDsp::detach() {
  if (bridge_) bridge_->remove_node(node_path_);
  bridge_ = nullptr;
  if (node_) node_->stop();
}

}  // namespace vphone
