// The bench itself and what its models added for the program's tests: the
// nodes at the phone's paths through plain opens, a framebuffer driver
// that cannot pan, an ADF device of several interfaces and engines, and
// modem replies of any bytes, in pieces, or ending in a hang-up.
#include <fcntl.h>
#include <linux/fb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <video/adf.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "modem_device.h"
#include "testbed.h"

namespace {

using namespace std::chrono_literals;

// Everything the modem sends on `fd` within `ms`, or up to its hang-up.
std::string read_for(int fd, int ms, bool* hung_up = nullptr) {
  std::string got;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    // The 20 ms slices let the deadline be checked while nothing arrives. Data does not end the
    // wait: without a hang-up the call takes the whole `ms`.
    if (poll(&p, 1, 20) <= 0) continue;
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf);
    // poll also wakes for a hang-up or error that was not asked for, and read then gives 0 or -1.
    // Both count as the hang-up; `hung_up` is never set to false here, so the caller initialises
    // it.
    if (n <= 0) {
      if (hung_up) *hung_up = true;
      break;
    }
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

TEST(Testbed, RefusesABadSnippetWithItsReason) {
  vphone::Testbed bench("[display]\nkind = \"tv\"\n");
  EXPECT_FALSE(bench.ok());
  EXPECT_NE(bench.error().find("display.kind"), std::string::npos) << bench.error();
}

TEST(Testbed, FramebufferWithoutPanningRefusesEveryOffsetButZero) {
  vphone::Testbed bench("[display]\nkind = \"fb\"\n[display.fb]\nxres = 8\nyres = 4\nypanstep = 0\n");
  ASSERT_TRUE(bench.ok()) << bench.error();
  int fd = open("/dev/graphics/fb0", O_RDWR);
  ASSERT_GE(fd, 0) << "the node is at the phone's path";
  fb_var_screeninfo var{};
  fb_fix_screeninfo fix{};
  ASSERT_EQ(ioctl(fd, FBIOGET_VSCREENINFO, &var), 0);
  ASSERT_EQ(ioctl(fd, FBIOGET_FSCREENINFO, &fix), 0);
  EXPECT_EQ(fix.ypanstep, 0);
  // Twice the 4 visible lines, so there is a second buffer in memory even though the driver cannot
  // pan to it.
  EXPECT_EQ(var.yres_virtual, 8u);
  EXPECT_EQ(ioctl(fd, FBIOPUT_VSCREENINFO, &var), 0);
  // Offset 4 plus 4 visible lines just fits the 8 virtual ones, so the refusal comes from the
  // missing panning and not from the bounds.
  var.yoffset = 4;
  EXPECT_EQ(ioctl(fd, FBIOPUT_VSCREENINFO, &var), -1);
  EXPECT_EQ(errno, EINVAL);
  close(fd);
}

TEST(Testbed, AdfDeviceOfSeveralInterfacesAndEngines) {
  // The order of the tables gives the ids: the second interface, marked primary, becomes
  // adf-interface0.1, and only engine 1 with interface 1 is an allowed pair.
  vphone::Testbed bench(R"(
[display.adf]
width = 8
height = 4
attachments = [[1, 1]]
[[display.adf.interfaces]]
primary = false
[[display.adf.interfaces]]
primary = true
[[display.adf.engines]]
formats = ["RG16"]
[[display.adf.engines]]
formats = ["RX24"]
)");
  ASSERT_TRUE(bench.ok()) << bench.error();
  for (const char* node : {"/dev/adf0", "/dev/adf-interface0.0", "/dev/adf-interface0.1",
                           "/dev/adf-overlay-engine0.0", "/dev/adf-overlay-engine0.1"}) {
    EXPECT_EQ(access(node, F_OK), 0) << node;
  }
  int dev = open("/dev/adf0", O_RDWR);
  ASSERT_GE(dev, 0);
  adf_attachment_config pairs[4] = {};
  adf_device_data data{};
  // In: the room in `pairs`. Out: the number of allowed attachments, so 4 becomes 1.
  data.n_attachments = 4;
  data.attachments = pairs;
  ASSERT_EQ(ioctl(dev, ADF_GET_DEVICE_DATA, &data), 0);
  ASSERT_EQ(data.n_attachments, 1u);
  EXPECT_EQ(pairs[0].overlay_engine, 1u);
  EXPECT_EQ(pairs[0].interface, 1u);
  // The fields are the engine, then the interface.
  adf_attachment_config other{0, 1};
  EXPECT_EQ(ioctl(dev, ADF_ATTACH, &other), -1) << "engine 0 is not attached to interface 1";
  EXPECT_EQ(ioctl(dev, ADF_ATTACH, &pairs[0]), 0);
  close(dev);
  for (int i = 0; i < 2; ++i) {
    int intf = open(("/dev/adf-interface0." + std::to_string(i)).c_str(), O_RDWR);
    ASSERT_GE(intf, 0);
    adf_interface_data d{};
    ASSERT_EQ(ioctl(intf, ADF_GET_INTERFACE_DATA, &d), 0);
    EXPECT_EQ(d.id, static_cast<uint32_t>(i));
    // Only interface 1 was declared primary, so the flag must be clear for i = 0 and set for i =
    // 1.
    EXPECT_EQ((d.flags & ADF_INTF_FLAG_PRIMARY) != 0, i == 1);
    close(intf);
  }
}

TEST(Testbed, AdfDeviceDataFault) {
  // Errno 5 is EIO. The open still succeeds; the fault shows on the device data ioctl.
  vphone::Testbed bench("[display.adf]\ndevice_data_errno = 5\n");
  ASSERT_TRUE(bench.ok()) << bench.error();
  int dev = open("/dev/adf0", O_RDWR);
  ASSERT_GE(dev, 0);
  adf_device_data data{};
  EXPECT_EQ(ioctl(dev, ADF_GET_DEVICE_DATA, &data), -1);
  EXPECT_EQ(errno, EIO);
  close(dev);
}

class ModemBench : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion here skips the test body but not TearDown, which is why fd_ starts at -1
    // and is checked before the close.
    ASSERT_TRUE(bench_.ok()) << bench_.error();
    fd_ = open("/dev/stty_w1", O_RDWR | O_NOCTTY);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    if (fd_ >= 0) close(fd_);
  }
  // The assertion returns from send() only; the test that called it goes on, with the failure
  // recorded.
  void send(const std::string& bytes) { ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
  // Each test gets a fresh bench, and with it an empty command log and no faults set. TearDown
  // closes fd_ before this member is destroyed.
  vphone::Testbed bench_{"[modem]\nflavour = \"w\"\nversion = \"VPM-1\"\nreadback_interval_ms = 0\n"};
  int fd_ = -1;
};

TEST_F(ModemBench, RawReplyIsSentExactlyInItsPieces) {
  std::string error;
  // The doubled backslashes hand the model the escapes as text, which it turns into bytes itself.
  // The bar splits the pieces and 300 is the pause between them in milliseconds.
  ASSERT_TRUE(bench_.state().set("modem.fault.cgmr", "raw 300 \\r\\nl1\\r\\n|\\r\\nOK\\r\\n", &error)) << error;
  send("AT+CGMR\r");
  EXPECT_EQ(read_for(fd_, 150), "\r\nl1\r\n") << "the second piece waits its pause";
  // The two windows together run to about 550 ms after the command, well past the 300 ms pause.
  EXPECT_EQ(read_for(fd_, 400), "\r\nOK\r\n");
  auto commands = bench_.modem()->commands();
  ASSERT_EQ(commands.size(), 1u);
  // The log joins the pieces into one reply, without the bar.
  EXPECT_EQ(commands[0].reply, "\r\nl1\r\n\r\nOK\r\n");
  EXPECT_EQ(commands[0].ending, "\r");
}

TEST_F(ModemBench, LineFeedAfterTheCarriageReturnShowsOnTheCommand) {
  send("AT\r\n");
  // Taking the full 200 ms also gives the model time to receive the line feed before the log is
  // read. It must not count as a second, empty command.
  EXPECT_EQ(read_for(fd_, 200), "\r\nOK\r\n");
  auto commands = bench_.modem()->commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].ending, "\r\n");
}

TEST_F(ModemBench, HangUpEndsTheReaderAndANewOpenerIsServed) {
  std::string error;
  ASSERT_TRUE(bench_.state().set("modem.fault.at", "hangup \\r\\npart\\r\\n", &error)) << error;
  send("AT\r");
  bool hung_up = false;
  // The 2000 ms are only an upper limit, since the hang-up ends the read early. The bytes sent
  // before it must still arrive.
  std::string got = read_for(fd_, 2000, &hung_up);
  EXPECT_TRUE(hung_up);
  EXPECT_EQ(got, "\r\npart\r\n");
  close(fd_);
  // Kept in fd_ so that TearDown closes the new descriptor and not the old one a second time.
  fd_ = open("/dev/stty_w1", O_RDWR | O_NOCTTY);
  ASSERT_GE(fd_, 0) << std::strerror(errno);
  ASSERT_TRUE(bench_.state().set("modem.fault.at", "", &error));
  send("AT\r");
  EXPECT_EQ(read_for(fd_, 300), "\r\nOK\r\n");
}

}  // namespace

namespace {

// An input device with vanish_ms is unplugged under its reader that long
// after the program starts (end of file, then no node) and is back at the
// next start.
TEST(Testbed, InputDeviceVanishesUnderItsReaderAndIsBackAtTheNextStart) {
  vphone::Testbed bench("[[input]]\nname = \"keys\"\nkeys = [\"power\"]\nvanish_ms = 150\n");
  ASSERT_TRUE(bench.ok()) << bench.error();
  // Starts the 150 ms count, so the open below has to come within that time.
  bench.input()->on_program_started(0);
  int fd = open("/dev/input/event0", O_RDONLY);
  ASSERT_GE(fd, 0) << "present before its time";
  bool hung_up = false;
  read_for(fd, 2000, &hung_up);
  EXPECT_TRUE(hung_up) << "the reader sees the device go";
  close(fd);
  // The node itself must be gone from /dev, not just the open reader cut off, hence ENOENT.
  EXPECT_LT(open("/dev/input/event0", O_RDONLY), 0);
  EXPECT_EQ(errno, ENOENT);
  // The second start brings the node back under the same name.
  bench.input()->on_program_started(0);
  fd = open("/dev/input/event0", O_RDONLY);
  EXPECT_GE(fd, 0) << "back at the next start";
  if (fd >= 0) close(fd);
}

}  // namespace
