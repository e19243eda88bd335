// The key queue, the input thread's event step (debounce, auto-repeat,
// trackball), the moving deadline of ui_wait_key, and the filter rules of
// the button waits.
#include <gtest/gtest.h>
#include <time.h>

#include <vector>

#include "base/results.h"
#include "platform/testing/test_log.h"
#include "ui/test_surface.h"

namespace {

using Keys = std::vector<int>;

// Input events at chosen times; each test starts at a time of its own, far
// from the others, so the debounce memory of one never reaches the next.
class InputEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    ui_clear_key_queue();
    static long next_base = 1000;
    base_ = next_base;
    next_base += 1000;
  }
  void event(int type, int code, int value, long ms) {
    input_event ev{};
    ev.type = static_cast<uint16_t>(type);
    ev.code = static_cast<uint16_t>(code);
    ev.value = value;
    long us = ms * 1000;
    timeval now{static_cast<time_t>(base_ + us / 1000000), static_cast<suseconds_t>(us % 1000000)};
    ui_process_input_event(-1, &ev, now);
  }
  void key(int code, int value, long ms) { event(EV_KEY, code, value, ms); }
  long base_ = 0;
};

TEST_F(InputEvents, PressesOfOneKeyCloserThan200msAreBounce) {
  key(114, 1, 0);
  key(114, 0, 50);
  key(114, 1, 150);  // dropped
  key(114, 0, 170);
  key(114, 1, 400);  // 250 ms after the last press taken
  key(115, 1, 420);  // another key is never bounce
  key(114, 1, 599);  // 199 ms: dropped
  key(114, 1, 600);  // 200 ms: taken
  EXPECT_EQ(drain_keys(), (Keys{114, 114, 115, 114}));
}

TEST_F(InputEvents, AutoRepeatIsAlwaysQueuedAndReleasesNever) {
  key(116, 1, 0);
  key(116, 2, 10);
  key(116, 2, 20);
  key(116, 0, 30);
  key(116, 1, 40);  // still within 200 ms of the first press
  EXPECT_EQ(drain_keys(), (Keys{116, 116, 116}));
}

TEST_F(InputEvents, KeyCodesAbove767AreIgnored) {
  key(768, 1, 0);
  key(767, 1, 0);
  EXPECT_EQ(drain_keys(), (Keys{767}));
}

TEST_F(InputEvents, TrackballMovementBecomesUpAndDownKeys) {
  for (int i = 0; i < 3; ++i) event(EV_REL, REL_Y, 1, i);
  EXPECT_EQ(drain_keys(), Keys{});
  event(EV_SYN, SYN_REPORT, 0, 3);  // frames keep the sum
  event(EV_REL, REL_Y, 1, 4);
  EXPECT_EQ(drain_keys(), (Keys{108}));

  event(EV_REL, REL_Y, -2, 1000);
  event(EV_REL, REL_X, -9, 1000);  // horizontal travel is ignored
  event(EV_REL, REL_Y, -2, 1001);
  EXPECT_EQ(drain_keys(), (Keys{103}));

  // A key or any other event type resets the sum.
  event(EV_REL, REL_Y, 3, 2000);
  key(30, 0, 2000);
  event(EV_REL, REL_Y, 3, 2001);
  event(EV_ABS, ABS_X, 0, 2001);
  event(EV_REL, REL_Y, 3, 2002);
  EXPECT_EQ(drain_keys(), Keys{});

  // A trackball key dropped as bounce keeps its travel counted: the next
  // movement after the 200 ms makes the key at once.
  key(30, 0, 2999);  // the sum starts from 0
  for (int i = 0; i < 4; ++i) event(EV_REL, REL_Y, 1, 3000 + i);
  for (int i = 0; i < 4; ++i) event(EV_REL, REL_Y, 1, 3050 + i);  // 108 dropped
  event(EV_REL, REL_Y, 1, 3300);
  EXPECT_EQ(drain_keys(), (Keys{108, 108}));
}

TEST(KeyQueue, HoldsAtMost256Keys) {
  ui_clear_key_queue();
  // Codes 1..100 over and over (110 would read as a time-out).
  for (int i = 0; i < 300; ++i) ui_queue_key(i % 100 + 1);
  Keys keys = drain_keys();
  ASSERT_EQ(keys.size(), 256u);
  EXPECT_EQ(keys.front(), 1);
  EXPECT_EQ(keys.back(), 56);
  for (int i = 0; i < 300; ++i) ui_push_key(1);
  EXPECT_EQ(drain_keys().size(), 256u);
}

TEST(KeyQueue, PushKeyKinds) {
  ui_clear_key_queue();
  for (int kind : {0, 1, 2, 3, -1}) ui_push_key(kind);
  EXPECT_EQ(drain_keys(), (Keys{158, 114, 116}));
}

TEST(KeyQueue, EveryWaitMovesTheDeadlineOneSecondOn) {
  ui_clear_key_queue();
  timespec deadline{100, 5};
  EXPECT_EQ(ui_wait_key(&deadline), UI_WAIT_TIMEOUT);
  EXPECT_EQ(deadline.tv_sec, 101);
  EXPECT_EQ(ui_wait_key(&deadline), UI_WAIT_TIMEOUT);
  EXPECT_EQ(deadline.tv_sec, 102);
  // A waiting key is taken at once, the deadline untouched.
  ui_queue_key(42);
  EXPECT_EQ(ui_wait_key(&deadline), 42);
  EXPECT_EQ(deadline.tv_sec, 102);
}

TEST(KeyQueue, AWaiterWakesForAKeyQueuedLater) {
  ui_clear_key_queue();
  WaitingCall call([] {
    timespec deadline{time(nullptr) + 30, 0};
    return ui_wait_key(&deadline);
  });
  ui_queue_key(77);
  EXPECT_EQ(call.result(), 77);
}

// ---- button waits ----------------------------------------------------------

class Buttons : public ::testing::Test {
 protected:
  void SetUp() override {
    hide_pass_button = 0;
    touch_pass_lock = 0;
    virtual_key_lock = 0;
    log_capture::clear();
  }
  void TearDown() override {
    touch_pass_lock = 0;
    virtual_key_lock = 0;
  }
  MemoryScreen screen_{720, 1280};
};

struct ButtonCase {
  const char* what;
  const char* pass;
  const char* middle;
  const char* fail;
  int hide, touch_lock, vkey_lock;
  Keys ignored;  // keys that must leave the wait running
  int deciding;  // the key that ends it
  int result;
};

TEST_F(Buttons, FilterRulesAndResults) {
  const ButtonCase cases[] = {
      {"on-screen pass", "成功", "重测", "失败", 0, 0, 0, {}, 105, RESULT_PASS},
      {"on-screen fail", "成功", "重测", "失败", 0, 0, 0, {}, 106, RESULT_FAIL},
      {"on-screen middle", "成功", "重测", "失败", 0, 0, 0, {}, 107, 4},
      {"volume down passes", "成功", nullptr, "失败", 0, 0, 0, {}, 114, RESULT_PASS},
      {"power fails", "成功", nullptr, "失败", 0, 0, 0, {}, 116, RESULT_FAIL},
      {"back", "成功", nullptr, "失败", 0, 0, 0, {}, 158, 0},
      {"volume up", "成功", "重测", "失败", 0, 0, 0, {}, 115, 5},
      {"no middle label: middle and volume up do nothing", "成功", nullptr, "失败", 0, 0, 0,
       {107, 115, 30, 103}, 114, RESULT_PASS},
      {"no pass label: the pass square does nothing", nullptr, nullptr, "失败", 0, 0, 0, {105}, 114,
       RESULT_PASS},
      {"no fail label: the fail square does nothing", "成功", nullptr, nullptr, 0, 0, 0, {106}, 116,
       RESULT_FAIL},
      {"hidden pass: pass square and volume down do nothing", "成功", nullptr, "失败", 1, 0, 0,
       {105, 114}, 106, RESULT_FAIL},
      {"touch pass lock: the pass square does nothing, volume down passes", "成功", nullptr, "失败",
       0, 1, 0, {105}, 114, RESULT_PASS},
      {"virtual key lock: all three squares do nothing", "成功", "重测", "失败", 0, 0, 1,
       {105, 106, 107}, 116, RESULT_FAIL},
  };
  for (const ButtonCase& c : cases) {
    SCOPED_TRACE(c.what);
    hide_pass_button = c.hide;
    touch_pass_lock = c.touch_lock;
    virtual_key_lock = c.vkey_lock;
    WaitingCall call([&] { return ui_handle_button(c.pass, c.middle, c.fail); });
    for (int k : c.ignored) EXPECT_TRUE(call.press(k)) << "key " << k << " ended the wait";
    call.press(c.deciding);
    EXPECT_EQ(call.result(), c.result);
    EXPECT_EQ(hide_pass_button, 0);
  }
}

TEST_F(Buttons, AWorkerPassIsIgnoredWhileThePassButtonIsHidden) {
  hide_pass_button = 1;
  WaitingCall call([] { return ui_handle_button(nullptr, nullptr, "失败"); });
  EXPECT_TRUE(call.send([] { ui_push_key(1); })) << "the worker's pass ended the wait";
  ui_push_key(2);
  EXPECT_EQ(call.result(), RESULT_FAIL);
  EXPECT_TRUE(log_capture::contains("ui_handle_button: mmitest keyP solved\n"));
}

TEST_F(Buttons, AHiddenPassButtonIsNotDrawn) {
  constexpr Rgb8 kBackground{33, 16, 28};
  constexpr Rgb8 kGreen{0, 255, 0};
  for (bool wait_one_key : {false, true}) {
    SCOPED_TRACE(wait_one_key ? "ui_wait_button_key" : "ui_handle_button");
    screen_.fill(kGreen);  // a pass button an earlier frame drew
    hide_pass_button = 1;
    WaitingCall call([&] {
      return wait_one_key ? ui_wait_button_key("成功", nullptr, "失败")
                          : ui_handle_button("成功", nullptr, "失败");
    });
    // The buttons are drawn before the wait starts.
    while (!ui_key_wait_pending()) std::this_thread::yield();
    EXPECT_EQ(screen_.count(kBackground, 0, 1120, 160, 1280), 160 * 160);
    EXPECT_EQ(screen_.pixel(560, 1120), (Rgb8{255, 0, 0}));
    call.press(116);
    call.result();
  }
}

TEST_F(Buttons, KeysPressedBeforeTheWaitAreDropped) {
  ui_queue_key(114);
  WaitingCall call([] { return ui_handle_button("成功", nullptr, "失败"); });
  call.press(158);
  EXPECT_EQ(call.result(), 0);
}

TEST_F(Buttons, WaitButtonKeyTakesOneKey) {
  {
    WaitingCall call([] { return ui_wait_button_key("成功", nullptr, "失败"); });
    call.press(30);
    EXPECT_EQ(call.result(), 30);
  }
  {
    hide_pass_button = 1;
    WaitingCall call([] { return ui_wait_button_key("成功", nullptr, "失败"); });
    call.press(114);
    EXPECT_EQ(call.result(), -1);
    EXPECT_EQ(hide_pass_button, 0);
  }
}

}  // namespace
