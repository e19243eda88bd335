// The audio command paths and the jack readings: what reaches the modem
// for the loop commands, and how the
// headset screens read the jack node and input records. The control pipe
// lives at the phone's own paths, so it is covered end to end by the
// scenarios.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/testing/test_log.h"
#include "modem/fake_modem.h"
#include "modem/modem.h"
#include "tests/audio/audio_tests.h"

namespace {

using fake_modem::Answer;
using fake_modem::FakeModem;
using fake_modem::lines;
using ::testing::ElementsAre;

class AudioLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_capture::clear();
    modem_.set_script([](const std::string&) { return Answer{{0, lines({"OK"})}}; });
    at_channel_fd[0] = modem_.port();
  }
  void TearDown() override { at_channel_fd[0] = 0; }
  FakeModem modem_;
};

TEST_F(AudioLoopTest, VolumeIsCappedAtNineAndDevicesAreSentAsTheirOwnCommand) {
  EXPECT_EQ(at_cmd_audio_loop(1, 1, 15, 2, 3, 0), 0);
  EXPECT_EQ(at_cmd_change_outindevice(2, 4), 0);
  EXPECT_EQ(at_cmd_audio_loop(0, 0, 0, 0, 0, 0), 0);
  EXPECT_THAT(modem_.commands(),
              ElementsAre("AT+ZKVLOOP=1,1,9,2,3,0", "AT+ZKVLOOP=4,,,,,,2,4", "AT+ZKVLOOP=0,0,0,0,0,0"));
  EXPECT_TRUE(log_capture::contains(
      "at_cmd_audio_loop: mmitest en:1,mode:1,vol:9,type:2,format:3,delay:0\n"));
  EXPECT_TRUE(log_capture::contains("at_cmd_change_outindevice: mmitest:outdevice:2,indevice:4\n"));
}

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
