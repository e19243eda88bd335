// The voice wake-up DSP's character device /dev/rt5512, on the device
// bridge.
//
// Mimics the wake-up DSP driver as the test program uses it: a write of
// the one byte "0" resets the DSP (recognition off), "1" starts
// recognition (once firmware is loaded), any other write is a firmware
// image, loaded whole; a blocking read returns one report byte at a time
// (1: the wake phrase was heard); ioctl request 2 stops recognition and
// makes a pending read return (a 0 byte). Writes are answered by the
// model, as a driver's write handler answers them ([voice_dsp]
// firmware_answer: "size" the byte count, "one" the driver's own 1 for
// success, "error" EIO).
//
// The phrase is heard when the recording `phrase_file` plays on the
// earpiece (the audio service's playback on route 0x1) while recognition
// runs and the mixer's "micbias2 power" is on: `wake_delay_ms` later the
// DSP reports it `reports` times (0: a deaf DSP that never reports).
// Setting the state key wakeup.speak to 1 is someone saying the phrase
// near the phone. Faithful: reports only while recognising; a reset or a
// stop ends recognition. Simplified: the firmware's bytes are not looked
// at; one report per recognition start unless spoken to again.
//
// Variants: present = false (no node), firmware_answer = "error" (the load
// fails), stop_releases = false (hostile: the stop request leaves a
// pending read blocked), reports = 0 (deaf) or 2 (every phrase twice).
//
// State keys: wakeup.recognition (0/1), wakeup.firmware (bytes of the
// last image, 0 none), wakeup.reports (report bytes of 1 sent), outputs;
// wakeup.speak (input, back to 0 once heard).
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bridge.h"
#include "device.h"
#include "voice_dsp_profile.h"

namespace vphone {

class StateTree;

class VoiceDspNode : public DeviceNode {
 public:
  VoiceDspNode(const VoiceDspProfile& profile, StateTree& state);
  ~VoiceDspNode() override;
  void stop();

  bool write_calls() const override { return true; }
  int on_write_call(BridgeConnection& connection, IoctlCall& call, uint64_t address,
                    size_t length) override;
  int on_ioctl(BridgeConnection& connection, IoctlCall& call) override;
  void on_open(BridgeConnection& connection) override;
  void on_close(BridgeConnection& connection) override;

  // The largest firmware image taken; bigger writes fail with EFBIG.
  static constexpr size_t kMaxFirmware = 1 << 20;
  static constexpr unsigned long kStopRecognition = 2;

 private:
  void set(const char* key, const std::string& value);
  bool phrase_playing() const;
  void schedule(std::chrono::milliseconds delay);
  void check_phrase();
  void timer();
  void send_all(uint8_t byte);

  VoiceDspProfile profile_;
  StateTree* state_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<uint64_t, BridgeConnection*> connections_;
  bool loaded_ = false;
  bool recognizing_ = false;
  bool heard_ = false;  // this recognition run has reported the playing phrase
  bool pending_ = false;
  std::chrono::steady_clock::time_point due_;
  bool stopping_ = false;
  int watch_ids_[3] = {0, 0, 0};
  std::thread timer_;
};

class VoiceDsp : public Device {
 public:
  bool attach(PhoneContext& phone, std::string* error) override;
  void detach() override;

 private:
  std::shared_ptr<VoiceDspNode> node_;
  BridgeServer* bridge_ = nullptr;
  std::string node_path_;
};

}  // namespace vphone
