// The voice-loop commands as the virtual phone's modem receives them on the
// default AT channel (its port /dev/stty_w1 of a bench of device models).
#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "modem/modem.h"
#include "platform/testing/test_log.h"
#include "tests/audio/audio_tests.h"
#include "vphone/testbed/testbed.h"

namespace {

using ::testing::ElementsAre;

TEST(AudioLoop, VolumeIsCappedAtNineAndDevicesAreSentAsTheirOwnCommand) {
  // The bench supplies the modem that receives the commands, and its log and state are what the
  // checks below read.
  vphone::Testbed bench("[modem]\nflavour = \"w\"\nimei = [\"860000000000011\"]\nsim_states = [0]\nreadback_interval_ms = 0\n");
  ASSERT_TRUE(bench.ok()) << bench.error();
  int fd = open("/dev/stty_w1", O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  // Both functions send on channel -1, the default one, so the test's own descriptor goes into
  // slot 0 first. The slot is reset before the descriptor is closed.
  at_channel_fd[0] = fd;
  log_capture::clear();
  EXPECT_EQ(at_cmd_audio_loop(1, 1, 15, 2, 3, 0), 0);
  EXPECT_EQ(at_cmd_change_outindevice(2, 4), 0);
  EXPECT_EQ(at_cmd_audio_loop(0, 0, 0, 0, 0, 0), 0);
  std::vector<std::string> texts;
  for (const vphone::AtCommand& c : bench.modem()->commands()) texts.push_back(c.text);
  // The device command leaves five fields empty after its 4, which puts 2 and 4 in the seventh and
  // eighth places.
  EXPECT_THAT(texts, ElementsAre("AT+ZKVLOOP=1,1,9,2,3,0", "AT+ZKVLOOP=4,,,,,,2,4", "AT+ZKVLOOP=0,0,0,0,0,0"));
  // The last command sets the volume to 0 but names no device, so input 4 stays.
  EXPECT_EQ(bench.state().get("modem.loop.vol"), "0");
  EXPECT_EQ(bench.state().get("modem.loop.in"), "4");
  EXPECT_TRUE(log_capture::contains("at_cmd_audio_loop: mmitest en:1,mode:1,vol:9,type:2,format:3,delay:0\n"));
  EXPECT_TRUE(log_capture::contains("at_cmd_change_outindevice: mmitest:outdevice:2,indevice:4\n"));
  at_channel_fd[0] = 0;
  close(fd);
}

}  // namespace
