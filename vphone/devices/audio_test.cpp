// The audio device models: the audio service's command texts through real
// FIFOs, the FM radio, the mixer and the wake-up DSP driven through their
// bridge callbacks with the program's memory stood in by a local buffer.
#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "audio_service.h"
#include "fm_radio.h"
#include "mixer_device.h"
#include "state_tree.h"
#include "voice_dsp.h"
#include "wire.h"

namespace vphone {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The program's side of one call: its memory is this process's, addresses
// are plain pointers.
class LocalCall : public IoctlCall {
 public:
  // The argument is borrowed: the block behind it must outlive the call object, and a node's
  // answer is written straight into it.
  LocalCall(unsigned long request, void* arg) : request_(request), arg_(arg) {}
  unsigned long request() const override { return request_; }
  uint64_t arg() const override { return reinterpret_cast<uintptr_t>(arg_); }
  bool read_memory(uint64_t address, void* out, size_t length) override {
    // A null address plays the part of memory the program cannot reach, which lets a test provoke
    // -EFAULT. Other addresses are copied from as they stand.
    if (!address) return false;
    std::memcpy(out, reinterpret_cast<void*>(address), length);
    return true;
  }
  bool write_memory(uint64_t address, const void* data, size_t length) override {
    if (!address) return false;
    std::memcpy(reinterpret_cast<void*>(address), data, length);
    return true;
  }
  int give_fd(int) override { return -1; }

 private:
  unsigned long request_;
  void* arg_;
};

// Collects what a node sends. The lock lets a test read the bytes while another thread is still
// sending.
class LocalConnection : public BridgeConnection {
 public:
  uint64_t id() const override { return 1; }
  int open_flags() const override { return O_RDWR; }
  bool send(const void* data, size_t length) override {
    std::lock_guard<std::mutex> lock(mutex);
    received.append(static_cast<const char*>(data), length);
    return true;
  }
  std::string bytes() {
    std::lock_guard<std::mutex> lock(mutex);
    return received;
  }
  std::mutex mutex;
  std::string received;
};

// Calls `done` until it holds (at most 3 s); each call counts once.
bool wait_for(const std::function<bool()>& done) {
  for (int i = 0; i < 300; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// ---- audio service ----------------------------------------------------------

TEST(AudioCommand, SplitsPairsAndRefusesMalformedTexts) {
  // `pairs` is the expected number of pairs and matters for accepted texts alone.
  struct Case {
    std::string text;
    bool ok;
    size_t pairs;
  };
  // The last text is 9 + 1024 = 1033 bytes and so fails on length, although its form is right.
  // "dsp_loop=0;;" fails on the empty piece between the two semicolons.
  const Case cases[] = {
      {"out_devices_test=1;test_stream_route=1;samplerate=44100;channels=2;filepath=/a.pcm;", true, 5},
      {"out_devices_test=0", true, 1},
      {"dsp_loop=0;", true, 1},
      {"", false, 0},
      {"dsp_loop", false, 0},
      {"=1;", false, 0},
      {"dsp_loop=;", false, 0},
      {"dsp_loop=0;;", false, 0},
      {"dsp loop=0", false, 0},
      {std::string("dsp_loop=0\n"), false, 0},
      {"dsp_loop=" + std::string(kAudioCommandMax, '1'), false, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string why;
    EXPECT_EQ(parse_audio_command(c.text, &pairs, &why), c.ok) << c.text;
    // A refused text may leave its earlier pieces in the list, so the count is compared for
    // accepted texts and otherwise with itself.
    EXPECT_EQ(pairs.size(), c.ok ? c.pairs : pairs.size()) << c.text;
  }
}

class AudioServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's
    // directories.
    root_ = fs::temp_directory_path() / ("audio_test." + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "system/media");
    // The one file a playback can open; any other path under this root makes the service refuse
    // the start.
    std::ofstream(root_ / "system/media/tone.pcm") << "pcm";
  }
  void TearDown() override {
    // The service goes first, so that its thread is not reopening pipes in a directory being
    // removed.
    service_.detach();
    fs::remove_all(root_);
  }
  bool start(AudioProfile profile) {
    // send() needs the mode to know whether the service will answer at all.
    profile_mode_ = profile.mode;
    std::string error;
    bool ok = service_.start(profile, PhoneRoot::of(root_), state_,
                             nullptr, &error);
    EXPECT_TRUE(ok) << error;
    return ok;
  }
  // One command as the program sends it: open, write, close; then, when
  // it went in, until the service has taken it (the program's commands
  // come one at a time, never two before the service has read).
  int send(const std::string& phone_path, const std::string& text) {
    // Read before the open, because the service may take the text before close() has even
    // returned.
    size_t before = service_.texts();
    // O_NONBLOCK makes an open without a reader fail at once instead of hanging the test.
    int fd = open((root_.string() + phone_path).c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) return -errno;
    ssize_t n = write(fd, text.data(), text.size());
    close(fd);
    // A stalled service never counts a text, and a slow one must first drain its filling, so
    // waiting here suits "reading" alone.
    if (n > 0 && profile_mode_ == "reading") {
      EXPECT_TRUE(wait_for([&] { return service_.texts() > before; }));
    }
    // A failed write gives -1 and a failed open gives -errno, so a test can tell a full pipe from
    // a missing one.
    return static_cast<int>(n);
  }
  std::string profile_mode_ = "reading";
  fs::path root_;
  // Declared before service_ and so destroyed after it: the service's destructor may still unwatch
  // a key in this tree.
  StateTree state_;
  AudioService service_;
};

TEST_F(AudioServiceTest, PlaybackAndLoopFollowTheTexts) {
  ASSERT_TRUE(start({}));
  const std::string pipe = "/dev/pipe/mmi.audio.ctrl";
  std::string start =
      "out_devices_test=1;test_stream_route=1;samplerate=44100;channels=2;filepath=/system/media/tone.pcm;";
  ASSERT_EQ(send(pipe, start), static_cast<int>(start.size()));
  ASSERT_TRUE(wait_for([&] { return state_.get("audio.playback") == "1"; }));
  EXPECT_EQ(state_.get("audio.playback.route"), "0x1");
  EXPECT_EQ(state_.get("audio.playback.rate"), "44100");
  EXPECT_EQ(state_.get("audio.playback.file"), "/system/media/tone.pcm");
  // A stop sent right after a start is a text of its own.
  ASSERT_GT(send(pipe, "out_devices_test=0"), 0);
  // The second pipe feeds the same service. The switch stands last in this text, which shows that
  // the order of the keys does not matter.
  ASSERT_GT(send("/data/local/media/mmi.audio.ctrl",
                 "test_out_stream_route=4;test_in_stream_route=0x80000010;dsploop_type=1;dsp_loop=1;"),
            0);
  ASSERT_TRUE(wait_for([&] { return state_.get("audio.loop") == "1"; }));
  EXPECT_EQ(state_.get("audio.playback"), "0");
  // This route is above the largest signed 32-bit number and must come back neither negative nor
  // cut short.
  EXPECT_EQ(state_.get("audio.loop.in"), "0x80000010");
  // The start, the stop and the loop, counted together over both pipes.
  EXPECT_EQ(state_.get("audio.commands"), "3");
}

TEST_F(AudioServiceTest, IgnoresMalformedTextsAndFilesItCannotOpen) {
  ASSERT_TRUE(start({}));
  const std::string pipe = "/dev/pipe/mmi.audio.ctrl";
  ASSERT_GT(send(pipe, "out_devices_test=1;test_stream_route=1;samplerate=48000;channels=2;filepath=/nope.pcm;"), 0);
  ASSERT_GT(send(pipe, "out_devices_test=7"), 0);
  ASSERT_GT(send(pipe, "garbage"), 0);
  ASSERT_GT(send(pipe, "dsp_loop=0"), 0);
  // All four texts are taken, but just the last is carried out: the others fail on the missing
  // file, on a switch of 7 and on the missing "=".
  EXPECT_EQ(service_.texts(), 4u);
  EXPECT_EQ(state_.get("audio.commands"), "1");
  // The history shows that the refused start did not turn the playback on even for a moment.
  EXPECT_EQ(state_.history("audio.playback"), std::vector<std::string>{"0"});
}

TEST_F(AudioServiceTest, PipesFollowTheProfile) {
  AudioProfile profile;
  profile.pipes = {"/data/local/media/mmi.audio.ctrl"};
  profile.mode = "stalled";
  ASSERT_TRUE(start(profile));
  // A path left out of the profile is not made, so the open finds no file at all.
  EXPECT_EQ(send("/dev/pipe/mmi.audio.ctrl", "dsp_loop=0"), -ENOENT);
  // A stalled service: the write lands in the pipe, nothing is done.
  EXPECT_EQ(send("/data/local/media/mmi.audio.ctrl", "dsp_loop=0"), 10);
  // Nothing signals that a text was left alone, so the test gives the service a fixed time to do
  // the wrong thing.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(state_.get("audio.commands"), "0");
}

TEST_F(AudioServiceTest, SlowServiceKeepsThePipeFullUntilItDrains) {
  AudioProfile profile;
  profile.mode = "slow";
  ASSERT_TRUE(start(profile));
  EXPECT_EQ(send("/dev/pipe/mmi.audio.ctrl", "dsp_loop=0"), -1);  // EAGAIN: full
  int sent = -1;
  // The retries stop at the first write that goes in, so one text reaches the service. The 4096
  // bytes of filling leave at 32 per 20 ms, about 2.6 s, which is inside the 3 s of wait_for().
  ASSERT_TRUE(wait_for([&] { return (sent = send("/dev/pipe/mmi.audio.ctrl", "dsp_loop=0")) == 10; }));
  ASSERT_TRUE(wait_for([&] { return state_.get("audio.commands") == "1"; }));
}

// ---- FM radio ---------------------------------------------------------------

TEST(FmStations, ParsesTheStationList) {
  std::vector<std::pair<int, int32_t>> list;
  EXPECT_TRUE(parse_fm_stations("1021:950,875:-3", &list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1], std::make_pair(875, -3));
  EXPECT_TRUE(parse_fm_stations("", &list));
  EXPECT_TRUE(list.empty());
  // 874 and 1081 are frequencies just outside the band, while 875 passed above. The last strength
  // does not fit in 32 bits.
  for (const char* bad : {"1021", "1021:", "1021:9x", "874:1", "1081:1", ",", "1021:1,", "1021:99999999999"}) {
    EXPECT_FALSE(parse_fm_stations(bad, &list)) << bad;
  }
}

struct FmBlock {
  uint8_t b[8];
};

// Each call gets a connection of its own, so what carries over between calls lives in the node.
int fm_call(FmRadioNode& fm, unsigned long request, FmBlock* block) {
  LocalConnection c;
  LocalCall call(request, block);
  return fm.on_ioctl(c, call);
}

TEST(FmRadio, SeeksTunesAndReadsTheStationsStrength) {
  StateTree state;
  FmProfile profile;
  // The stations are listed out of order: the seek from 875 must find 1021, the nearer one, and
  // not the first in the list.
  profile.stations = "1055:700,1021:950";
  FmRadioNode fm(profile, state);
  LocalConnection c;
  fm.on_open(c);
  // The last two bytes are the starting frequency, low byte first: 0x6b, 0x03 is 0x036b = 875. The
  // seek writes its result over them.
  FmBlock seek{{0, 1, 1, 0, 1, 4, 0x6b, 0x03}};
  EXPECT_EQ(fm_call(fm, FmRadioNode::kSeek, &seek), -EINVAL);  // still off
  FmBlock up{{0, 1, 1, 0, 0x6b, 0x03, 0, 0}};
  ASSERT_EQ(fm_call(fm, FmRadioNode::kPowerUp, &up), 0);
  ASSERT_EQ(fm_call(fm, FmRadioNode::kSeek, &seek), 0);
  EXPECT_EQ(seek.b[6] | seek.b[7] << 8, 1021);
  FmBlock tune{{0, 1, 1, 0, 0x3f, 0x04, 0, 0}};  // 1087: out of band
  EXPECT_EQ(fm_call(fm, FmRadioNode::kTune, &tune), -EINVAL);
  tune.b[4] = 0xfd;  // 1021
  tune.b[5] = 0x03;
  ASSERT_EQ(fm_call(fm, FmRadioNode::kTune, &tune), 0);
  // The strength replaces the first four bytes of the block that carried the frequency.
  ASSERT_EQ(fm_call(fm, FmRadioNode::kRssi, &tune), 0);
  int32_t raw;
  std::memcpy(&raw, tune.b, 4);
  EXPECT_EQ(raw, 950);
  // The request is recorded as it came in, with 1021 as fd-03, and not as the block looks after
  // the answer was written.
  EXPECT_EQ(state.get("fm.requests"), "rssi/00-01-01-00-fd-03-00-00");
  LocalCall bad(FmRadioNode::kRssi, nullptr);
  EXPECT_EQ(fm.on_ioctl(c, bad), -EFAULT);
  // The last close powers the radio down.
  fm.on_close(c);
  // The seek refused while the power was off left no mark here; the last "0" comes from the close.
  EXPECT_EQ(state.history("fm.power"), (std::vector<std::string>{"0", "1", "0"}));
  EXPECT_EQ(state.get("fm.open"), "0");
}

TEST(FmRadio, SeekWithoutAStationFails) {
  StateTree state;
  FmProfile profile;
  profile.stations = "";
  FmRadioNode fm(profile, state);
  FmBlock up{{0, 1, 1, 0, 0x6b, 0x03, 0, 0}};
  ASSERT_EQ(fm_call(fm, FmRadioNode::kPowerUp, &up), 0);
  FmBlock seek{{0, 1, 1, 0, 1, 4, 0x6b, 0x03}};
  EXPECT_EQ(fm_call(fm, FmRadioNode::kSeek, &seek), -EAGAIN);
  // The first radio was built before this change; the fault is meant for the second one, made from
  // the changed profile.
  profile.fault = "power-up";
  FmRadioNode broken(profile, state);
  EXPECT_EQ(fm_call(broken, FmRadioNode::kPowerUp, &up), -EIO);
}

// ---- mixer ------------------------------------------------------------------

TEST(Mixer, FindsAndSetsControlsByName) {
  StateTree state;
  MixerNode mixer(MixerProfile{}, state);
  LocalConnection c;
  vphone_wire::MixerFind find{};
  std::strcpy(find.name, "micbias2 power");
  LocalCall call(vphone_wire::kMixerFind, &find);
  ASSERT_EQ(mixer.on_ioctl(c, call), 0);
  // The id was written into `find` by the call above, so the lookup has to come first.
  vphone_wire::MixerSet set{find.id, 0, 1};
  LocalCall set_call(vphone_wire::kMixerSet, &set);
  ASSERT_EQ(mixer.on_ioctl(c, set_call), 0);
  EXPECT_EQ(state.get("mixer.micbias2_power"), "1");
  // set_call holds a pointer to `set`, so the changed index is seen without building a new call.
  set.index = 1;
  EXPECT_EQ(mixer.on_ioctl(c, set_call), -EINVAL);
  std::strcpy(find.name, "micbias1 power");
  EXPECT_EQ(mixer.on_ioctl(c, call), -ENOENT);
}

// ---- voice wake-up DSP ------------------------------------------------------

class VoiceDspTest : public ::testing::Test {
 protected:
  int write_dsp(VoiceDspNode& dsp, const std::string& bytes) {
    LocalCall call(0, const_cast<char*>(bytes.data()));
    return dsp.on_write_call(connection_, call, reinterpret_cast<uintptr_t>(bytes.data()), bytes.size());
  }
  // Declares the keys of a finished setup but leaves the playback and the microphone's bias off;
  // the test turns them on one at a time to see which is missing.
  void play_phrase() {
    state_.declare("audio.playback.route", "0x1");
    state_.declare("audio.playback.file", "/system/etc/factorytest/sleep.pcm");
    state_.declare("audio.playback", "0");
    state_.declare("mixer.micbias2_power", "0");
  }
  StateTree state_;
  LocalConnection connection_;
};

TEST_F(VoiceDspTest, ReportsThePhraseOnlyWhileRecognisingWithTheBiasOn) {
  play_phrase();
  VoiceDspProfile profile;
  profile.wake_delay_ms = 0;
  profile.reports = 2;
  VoiceDspNode dsp(profile, state_);
  dsp.on_open(connection_);
  EXPECT_EQ(write_dsp(dsp, "0"), 1);
  EXPECT_EQ(write_dsp(dsp, "1"), -EINVAL);  // no firmware yet
  EXPECT_EQ(write_dsp(dsp, "FIRMWARE"), 8);
  state_.set("audio.playback", "1", nullptr);
  EXPECT_EQ(write_dsp(dsp, "1"), 1);
  // The phrase is playing and recognition is on, so a report within this time could only mean that
  // the bias was not checked.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(connection_.bytes(), "");  // the microphone is not biased
  state_.set("mixer.micbias2_power", "1", nullptr);
  // The profile asks for two reports, and each arrives as one byte of value 1.
  ASSERT_TRUE(wait_for([&] { return connection_.bytes().size() == 2; }));
  EXPECT_EQ(connection_.bytes(), std::string("\x01\x01", 2));
  LocalCall stop(VoiceDspNode::kStopRecognition, nullptr);
  EXPECT_EQ(dsp.on_ioctl(connection_, stop), 0);
  // The stop adds a zero byte. The length is spelled out because a plain literal would end at that
  // zero.
  EXPECT_EQ(connection_.bytes(), std::string("\x01\x01\x00", 3));
  EXPECT_EQ(state_.history("wakeup.recognition"), (std::vector<std::string>{"0", "1", "0"}));
  dsp.on_close(connection_);
}

TEST_F(VoiceDspTest, FirmwareAnswersAsTheProfileSays) {
  // "FWFW" is four bytes long, so the answer "size" gives 4, "one" gives 1 whatever the length,
  // and "error" fails the write.
  for (auto [answer, result] : {std::pair{"size", 4}, {"one", 1}, {"error", -EIO}}) {
    VoiceDspProfile profile;
    profile.firmware_answer = answer;
    profile.stop_releases = false;
    VoiceDspNode dsp(profile, state_);
    dsp.on_open(connection_);
    EXPECT_EQ(write_dsp(dsp, "FWFW"), result) << answer;
    // Recognition starts after either positive answer; a failed load leaves the node as if it had
    // no firmware.
    EXPECT_EQ(write_dsp(dsp, "1"), result > 0 ? 1 : -EINVAL) << answer;
    LocalCall stop(VoiceDspNode::kStopRecognition, nullptr);
    EXPECT_EQ(dsp.on_ioctl(connection_, stop), 0);
    // The connection is shared by the three rounds, so a stray byte from an earlier round would
    // show here too.
    EXPECT_EQ(connection_.bytes(), "");  // a stop that releases nothing
    dsp.on_close(connection_);
  }
}

}  // namespace
}  // namespace vphone
