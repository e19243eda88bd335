// The jack readings and the control pipe's refusals: how the headset
// screens read the jack node and input records. The pipe itself lives at
// the phone's own paths, so its writes are covered end to end by the
// scenarios.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

#include "platform/testing/test_log.h"
#include "tests/audio/audio_tests.h"

namespace {

TEST(AudioPipe, MissingTextIsRefused) { EXPECT_EQ(SendAudioTestCmd(nullptr, 3), -1); }

TEST(HeadsetJack, NodeTextIsReadFromItsFirstEightBytes) {
  struct Case {
    const char* text;
    int state;
  };
  const Case cases[] = {{"0\n", 0}, {"1\n", 1}, {"2", 2}, {"", 0}, {"x1", 0},
                        {"-98765432109876543210\n", -9876543}, {"123456789", 12345678}};
  for (const Case& c : cases) {
    EXPECT_EQ(headset_parse_state(c.text, static_cast<int>(strlen(c.text))), c.state) << c.text;
  }
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int state = 5;
  EXPECT_EQ(headset_read_node(fds[0], &state), -1);  // a pipe cannot be read at an offset
  EXPECT_EQ(state, 5);
  close(fds[0]);
  close(fds[1]);
}

TEST(HeadsetEvents, RecordsCountAsEachWayReadsThem) {
  auto ev = [](int type, int code, int value) {
    input_event e{};
    e.type = static_cast<__u16>(type);
    e.code = static_cast<__u16>(code);
    e.value = value;
    return e;
  };
  EXPECT_EQ(headset_keypressed(ev(EV_KEY, KEY_MEDIA, 1)), 1);
  EXPECT_EQ(headset_keypressed(ev(EV_KEY, KEY_END, 0)), 0);
  EXPECT_EQ(headset_keypressed(ev(EV_KEY, KEY_VOLUMEUP, 1)), -1);
  EXPECT_EQ(headset_keypressed(ev(EV_SW, SW_HEADPHONE_INSERT, 1)), -1);

  HeadsetEventState s;
  EXPECT_EQ(handle_headset_input(ev(EV_SW, SW_HEADPHONE_INSERT, 1), &s), 1);
  EXPECT_TRUE(s.switch_event);
  EXPECT_EQ(s.jack, 1);
  EXPECT_EQ(s.mic, -1);  // not in the report: a headset without microphone
  EXPECT_EQ(handle_headset_input(ev(EV_KEY, KEY_VOLUMEUP, 1), &s), 1);
  EXPECT_EQ(s.button, 1);
  EXPECT_EQ(handle_headset_input(ev(EV_KEY, KEY_POWER, 1), &s), -1);
  EXPECT_TRUE(s.key_event);
  EXPECT_EQ(s.button, 1);
  EXPECT_EQ(handle_headset_input(ev(EV_SYN, SYN_REPORT, 0), &s), -1);
}

}  // namespace
