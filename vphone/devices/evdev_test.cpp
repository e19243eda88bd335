// The input event model against a client that reads when the test says so:
// what the input core passes on (fuzz, protocol B slots, repeats) and what
// evdev's per-client buffer does when nobody reads.
#include "evdev.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using vphone::EventDevice;
using vphone::InputAxis;
using vphone::InputDeviceProfile;

// A program's open of the node: keeps what it was sent, and counts as
// having read it only after read_all().
class Reader : public vphone::BridgeConnection {
 public:
  uint64_t id() const override { return 7; }
  int open_flags() const override { return 0; }
  bool send(const void* data, size_t length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto* e = static_cast<const input_event*>(data);
    unread_.insert(unread_.end(), e, e + length / sizeof(input_event));
    return true;
  }
  bool drained() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return unread_.empty();
  }
  // Everything the program would read now.
  std::vector<input_event> read_all() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<input_event> out;
    out.swap(unread_);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<input_event> unread_;
};

using Events = std::vector<std::array<int, 3>>;

Events kinds(const std::vector<input_event>& events) {
  Events out;
  for (const input_event& e : events) out.push_back({e.type, e.code, e.value});
  return out;
}

// Reads until `count` events came or a second passed (frames are handed
// over one by one as the reader catches up).
std::vector<input_event> read_events(Reader& reader, size_t count) {
  std::vector<input_event> all;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (all.size() < count && std::chrono::steady_clock::now() < end) {
    std::vector<input_event> got = reader.read_all();
    all.insert(all.end(), got.begin(), got.end());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return all;
}

InputDeviceProfile touch_panel(int fuzz = 0) {
  InputDeviceProfile d;
  d.name = "vp_touch";
  d.keys = {BTN_TOUCH};
  d.abs = {InputAxis{ABS_MT_SLOT, 0, 9}, InputAxis{ABS_MT_TRACKING_ID, 0, 65535},
           InputAxis{ABS_MT_POSITION_X, 0, 1439, fuzz}, InputAxis{ABS_MT_POSITION_Y, 0, 2559, fuzz}};
  return d;
}

TEST(Evdev, ProtocolBSendsOnlyChangedValuesAndNoBareSlot) {
  EventDevice device(touch_panel());
  Reader reader;
  device.on_open(reader);
  // Slot 0 is the core's starting slot: no ABS_MT_SLOT for the first contact.
  device.emit({{EV_ABS, ABS_MT_SLOT, 0}, {EV_ABS, ABS_MT_TRACKING_ID, 1}, {EV_ABS, ABS_MT_POSITION_X, 100},
               {EV_ABS, ABS_MT_POSITION_Y, 200}, {EV_KEY, BTN_TOUCH, 1}});
  // Slot 1 with nothing changed in it: nothing at all, not even the slot.
  EXPECT_EQ(device.emit({{EV_ABS, ABS_MT_SLOT, 1}}), 0);
  // Back on slot 0, only x moved: the slot is not named again.
  device.emit({{EV_ABS, ABS_MT_SLOT, 0}, {EV_ABS, ABS_MT_POSITION_X, 120}, {EV_ABS, ABS_MT_POSITION_Y, 200}});
  // A second finger: its slot goes in front of its values.
  device.emit({{EV_ABS, ABS_MT_SLOT, 1}, {EV_ABS, ABS_MT_TRACKING_ID, 2}, {EV_ABS, ABS_MT_POSITION_X, 5},
               {EV_ABS, ABS_MT_POSITION_Y, 6}});
  // Lift and put down again at the same place: the position stays per slot,
  // so the new contact reports only its tracking id.
  device.emit({{EV_ABS, ABS_MT_SLOT, 1}, {EV_ABS, ABS_MT_TRACKING_ID, -1}});
  device.emit({{EV_ABS, ABS_MT_SLOT, 1}, {EV_ABS, ABS_MT_TRACKING_ID, 3}, {EV_ABS, ABS_MT_POSITION_X, 5},
               {EV_ABS, ABS_MT_POSITION_Y, 6}});
  const Events want = {
      {EV_ABS, ABS_MT_TRACKING_ID, 1}, {EV_ABS, ABS_MT_POSITION_X, 100}, {EV_ABS, ABS_MT_POSITION_Y, 200},
      {EV_KEY, BTN_TOUCH, 1}, {EV_SYN, SYN_REPORT, 0},
      {EV_ABS, ABS_MT_POSITION_X, 120}, {EV_SYN, SYN_REPORT, 0},
      {EV_ABS, ABS_MT_SLOT, 1}, {EV_ABS, ABS_MT_TRACKING_ID, 2}, {EV_ABS, ABS_MT_POSITION_X, 5},
      {EV_ABS, ABS_MT_POSITION_Y, 6}, {EV_SYN, SYN_REPORT, 0},
      {EV_ABS, ABS_MT_TRACKING_ID, -1}, {EV_SYN, SYN_REPORT, 0},
      {EV_ABS, ABS_MT_TRACKING_ID, 3}, {EV_SYN, SYN_REPORT, 0}};
  EXPECT_EQ(kinds(read_events(reader, want.size())), want);
  device.on_close(reader);
}

TEST(Evdev, FuzzPullsSmallMovesTowardTheOldValue) {
  EventDevice device(touch_panel(8));
  Reader reader;
  device.on_open(reader);
  device.emit({{EV_ABS, ABS_MT_TRACKING_ID, 1}, {EV_ABS, ABS_MT_POSITION_X, 100}});
  // Within fuzz/2: dropped; within fuzz: a quarter of the way; within
  // 2 x fuzz: half of it; beyond: as given.
  struct Case { int to, seen; } cases[] = {{103, -1}, {106, 101}, {113, 107}, {140, 140}};
  for (const Case& c : cases) {
    reader.read_all();
    device.emit({{EV_ABS, ABS_MT_POSITION_X, c.to}});
    std::vector<input_event> got = read_events(reader, c.seen < 0 ? 0 : 2);
    if (c.seen < 0) {
      EXPECT_TRUE(got.empty()) << c.to;
    } else {
      ASSERT_EQ(got.size(), 2u) << c.to;
      EXPECT_EQ(got[0].value, c.seen) << c.to;
    }
  }
  device.on_close(reader);
}

TEST(Evdev, FullBufferDropsEverythingWaitingAndSaysSo) {
  InputDeviceProfile d;
  d.name = "vp_keys";
  d.keys = {KEY_VOLUMEDOWN, KEY_VOLUMEUP};
  d.buffer = 8;
  EventDevice device(d);
  Reader reader;
  device.on_open(reader);
  // The first frame is handed over at once; the program does not read it.
  device.emit({{EV_KEY, KEY_VOLUMEDOWN, 1}});
  // Three more frames (6 events) fit beside the 2 unread ones only until
  // the buffer's 8th place would be taken.
  device.emit({{EV_KEY, KEY_VOLUMEDOWN, 0}});
  device.emit({{EV_KEY, KEY_VOLUMEUP, 1}});
  EXPECT_EQ(device.drops(), 0);
  device.emit({{EV_KEY, KEY_VOLUMEUP, 0}});
  EXPECT_EQ(device.drops(), 1);
  const Events want = {{EV_KEY, KEY_VOLUMEDOWN, 1}, {EV_SYN, SYN_REPORT, 0},
                       // then, once read, the drop and the newest frame's last event
                       {EV_SYN, SYN_DROPPED, 0}, {EV_SYN, SYN_REPORT, 0}};
  EXPECT_EQ(kinds(read_events(reader, want.size())), want);
  // With the program reading again, frames flow as before.
  device.emit({{EV_KEY, KEY_VOLUMEDOWN, 1}, {EV_KEY, KEY_VOLUMEUP, 1}});
  EXPECT_EQ(kinds(read_events(reader, 3)),
            (Events{{EV_KEY, KEY_VOLUMEDOWN, 1}, {EV_KEY, KEY_VOLUMEUP, 1}, {EV_SYN, SYN_REPORT, 0}}));
  device.on_close(reader);
}

// Judged by the events' own time stamps, so that a late wake-up of this
// test or of the device's clock cannot make a right device look wrong: the
// k-th repeat comes no sooner than delay + k periods after the press, there
// are no more repeats than the hold leaves room for, and none after the
// release.
TEST(Evdev, HeldKeyRepeatsAtDelayAndPeriodOnlyWithEvRep) {
  constexpr int kDelayMs = 100, kPeriodMs = 20;
  auto ms_between = [](const timeval& a, const timeval& b) {
    return (b.tv_sec - a.tv_sec) * 1000.0 + (b.tv_usec - a.tv_usec) / 1000.0;
  };
  for (bool repeat : {true, false}) {
    InputDeviceProfile d;
    d.name = "vp_keys";
    d.keys = {KEY_POWER};
    d.repeat = repeat;
    d.repeat_delay_ms = kDelayMs;
    d.repeat_period_ms = kPeriodMs;
    EventDevice device(d);
    Reader reader;
    device.on_open(reader);
    // The program reads as events come (frames are handed over one at a
    // time, each once the one before is read).
    std::vector<input_event> seen;
    std::atomic<bool> reading{true};
    std::thread program([&] {
      while (reading) {
        for (const input_event& e : reader.read_all()) seen.push_back(e);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      for (const input_event& e : reader.read_all()) seen.push_back(e);
    });
    device.emit({{EV_KEY, KEY_POWER, 1}});
    std::this_thread::sleep_for(std::chrono::milliseconds(290));
    device.emit({{EV_KEY, KEY_POWER, 0}});
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    reading = false;
    program.join();
    device.on_close(reader);

    std::vector<timeval> press, repeats, release;
    for (const input_event& e : seen) {
      if (e.type != EV_KEY || e.code != KEY_POWER) continue;
      (e.value == 1 ? press : e.value == 2 ? repeats : release).push_back(e.time);
    }
    ASSERT_EQ(press.size(), 1u) << repeat;
    ASSERT_EQ(release.size(), 1u) << repeat;
    if (!repeat) {
      EXPECT_TRUE(repeats.empty()) << "a device without EV_REP repeats nothing";
      continue;
    }
    ASSERT_FALSE(repeats.empty()) << "a key held 290 ms past a 100 ms delay repeats";
    const double held = ms_between(press[0], release[0]);
    EXPECT_LE(repeats.size(), static_cast<size_t>((held - kDelayMs) / kPeriodMs) + 1);
    for (size_t k = 0; k < repeats.size(); ++k) {
      EXPECT_GE(ms_between(press[0], repeats[k]), kDelayMs + k * kPeriodMs - 1.0) << "repeat " << k;
    }
    const input_event* last = nullptr;
    for (const input_event& e : seen) {
      if (e.type == EV_KEY && e.code == KEY_POWER) last = &e;
    }
    EXPECT_EQ(last->value, 0) << "nothing after the release";
  }
}

}  // namespace

// A 32-bit reader (the phone's own processor) gets 16-byte records with a
// 32-bit timeval, one send per frame, as its read() of whole records needs.
class Reader32 : public vphone::BridgeConnection {
 public:
  uint64_t id() const override { return 8; }
  int open_flags() const override { return 0; }
  bool caller_32bit() const override { return true; }
  bool send(const void* data, size_t length) override {
    std::lock_guard<std::mutex> lock(mutex);
    sends.push_back(length);
    const auto* b = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), b, b + length);
    return true;
  }
  std::mutex mutex;
  std::vector<size_t> sends;
  std::vector<uint8_t> bytes;
};

TEST(Evdev, ThirtyTwoBitReaderGetsSixteenByteRecords) {
  InputDeviceProfile d;
  d.name = "vp_keys";
  d.keys = {KEY_VOLUMEDOWN};
  EventDevice device(d);
  Reader32 reader;
  device.on_open(reader);
  timeval before{};
  gettimeofday(&before, nullptr);
  device.emit({{EV_KEY, KEY_VOLUMEDOWN, 1}});
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(reader.mutex);
      if (!reader.sends.empty() || std::chrono::steady_clock::now() > end) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  device.on_close(reader);
  std::lock_guard<std::mutex> lock(reader.mutex);
  ASSERT_EQ(reader.sends, std::vector<size_t>{32});  // key and SYN_REPORT, 16 bytes each
  struct Record {
    uint32_t sec, usec;
    uint16_t type, code;
    int32_t value;
  } r[2];
  std::memcpy(r, reader.bytes.data(), sizeof r);
  EXPECT_EQ(r[0].type, EV_KEY);
  EXPECT_EQ(r[0].code, KEY_VOLUMEDOWN);
  EXPECT_EQ(r[0].value, 1);
  EXPECT_EQ(r[1].type, EV_SYN);
  EXPECT_EQ(r[1].code, SYN_REPORT);
  EXPECT_GE(r[0].sec, static_cast<uint32_t>(before.tv_sec));
  EXPECT_LT(r[0].usec, 1000000u);
  EXPECT_EQ(r[0].sec, r[1].sec);
  EXPECT_EQ(r[0].usec, r[1].usec);
}
