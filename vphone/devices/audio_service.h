// The platform audio service as the test program meets it: the control
// pipe(s) /dev/pipe/mmi.audio.ctrl and /data/local/media/mmi.audio.ctrl
// (which of them exist is the profile's [audio] pipes), and the audio
// state their commands switch.
//
// Mimics the service's test-command reader: a FIFO the service keeps open
// for reading, so that the program's non-blocking write-only open works
// while the service runs and fails with ENXIO when no pipe is there; each
// open, write and close by the program is one command text of key=value
// pairs, each ended by ";" (the last one may be bare). Faithful: texts
// are taken whole per open (the writer's close ends one), bytes past the
// service's 1024-byte buffer or a piece without "key=value" make the whole
// text malformed, which is logged and ignored; a playback of a file the
// service cannot open does not start. Simplified: nothing is played or
// recorded, routes are kept as numbers, and a playback runs until it is
// stopped (the service's end-of-file is not modelled).
//
// Variants ([audio] mode): "reading" (healthy), "stalled" (the service
// holds the pipe open but never reads: writes land in the pipe buffer and
// nothing happens), "slow" (the pipe is kept full and drained 64 bytes
// every 20 ms, so writers see EAGAIN until there is room).
//
// State keys (shown as outputs): audio.playback (0/1), audio.playback.route,
// .rate, .channels, .file; audio.loop (0/1), audio.loop.out, .in, .type;
// audio.commands (texts accepted). Input in the "slow" mode: a set of
// audio.fill fills the pipes to the brim again. Every text is logged under the tag
// "audio": "command: TEXT" or "ignored: TEXT (why)".
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio_profile.h"
#include "device.h"

namespace vphone {

class StateTree;
class LogDaemon;

// The service's buffer for one command text.
constexpr size_t kAudioCommandMax = 1024;

// Splits one command text into its key=value pairs. False with the reason
// for a malformed text (empty, too long, a byte that is not printable
// ASCII, a piece without "=" or with an empty key or value).
bool parse_audio_command(const std::string& text, std::vector<std::pair<std::string, std::string>>* pairs,
                         std::string* why);

class AudioService : public Device {
 public:
  AudioService() = default;
  ~AudioService() override;
  bool attach(PhoneContext& phone, std::string* error) override;
  void on_boot() override;
  void detach() override;

  // attach() with what the service uses; `host_path` maps a phone path to
  // the host (the pipes are made there, played files looked up there).
  bool start(const AudioProfile& profile, const PhoneRoot& root,
             StateTree& state, LogDaemon* log, std::string* error);
  // Carries out one command text as if it came through a pipe.
  void handle(const std::string& text);
  // Texts taken so far, carried out or ignored.
  size_t texts() const { return texts_; }

 private:
  struct Pipe {
    std::string path;
    int fd = -1;
    std::string pending;
    bool overlong = false;
    size_t junk = 0;  // the "slow" mode's own filling still ahead in the pipe
  };
  bool open_reader(Pipe& pipe, std::string* error);
  void fill(Pipe& pipe);
  void serve();
  void drain(Pipe& pipe, size_t limit);
  void finish_text(Pipe& pipe);
  void note(int priority, const std::string& text);
  void set(const std::string& key, const std::string& value);
  void reset_state();

  AudioProfile profile_;
  PhoneRoot root_;
  StateTree* state_ = nullptr;
  LogDaemon* log_ = nullptr;
  std::vector<Pipe> pipes_;
  std::mutex mutex_;  // handle() from the serving thread and from tests
  std::atomic<size_t> texts_{0};
  int wake_fd_ = -1;
  int fill_watch_ = 0;                   // "slow": audio.fill fills the pipes again
  std::atomic<bool> fill_asked_{false};
  std::thread thread_;
};

}  // namespace vphone
