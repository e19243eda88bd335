// The power and storage screens' readings of what the hardware hands them:
// block device sizes as the kernel prints them (and what a broken or
// hostile attribute may hold instead), and the clock check's window.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "tests/power/power_tests.h"

namespace {

TEST(ParseSectors, KernelTextsAndFaults) {
  struct Case {
    std::string text;
    bool ok;
    unsigned long long sectors;
  } cases[] = {
      {"15269888\n", true, 15269888},
      {"31116288", true, 31116288},
      {"  7831552\n", true, 7831552},
      {"0x1000\n", true, 4096},         // the base follows the text
      {"010\n", true, 8},
      {"0\n", true, 0},
      {"", false, 0},
      {"\n", false, 0},
      {"abc\n", false, 0},              // no number at all
      {"-5\n", false, 0},               // no sector count is negative
      {"123abc\n", false, 0},           // a number with rubbish after it
      {"18446744073709551615\n", true, 18446744073709551615ULL},
      {"18446744073709551616\n", false, 0},  // past 64 bits
      {std::string(64, '9'), false, 0},      // a whole read of digits
  };
  for (const Case& c : cases) {
    unsigned long long sectors = 12345;
    EXPECT_EQ(parse_sectors(c.text.data(), c.text.size(), &sectors), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(sectors, c.sectors) << c.text;
    }
  }
}

TEST(ParseSectors, StopsAtTheLengthGiven) {
  // A read that filled the buffer is not terminated: the digits after the
  // length are not part of the value.
  const char text[] = {'1', '2', '3', '4'};
  unsigned long long sectors = 0;
  ASSERT_TRUE(parse_sectors(text, 2, &sectors));
  EXPECT_EQ(sectors, 12u);
  // A NUL inside the read ends the text, as it would for the C string.
  const char with_nul[] = {'4', '2', '\0', 'x', 'y'};
  ASSERT_TRUE(parse_sectors(with_nul, sizeof with_nul, &sectors));
  EXPECT_EQ(sectors, 42u);
}

TEST(RtcWindow, BothEndsIncluded) {
  EXPECT_FALSE(rtc_elapsed_passes(2000000));
  EXPECT_TRUE(rtc_elapsed_passes(2000001));
  EXPECT_TRUE(rtc_elapsed_passes(2600000));
  EXPECT_TRUE(rtc_elapsed_passes(2999998));
  EXPECT_FALSE(rtc_elapsed_passes(2999999));
  EXPECT_FALSE(rtc_elapsed_passes(0));
}

TEST(ChargeReadings, AtoiWithinInt) {
  EXPECT_EQ(charge_atoi("450\n"), 450);
  EXPECT_EQ(charge_atoi("  -41\n"), -41);
  EXPECT_EQ(charge_atoi("discharging"), 0);
  EXPECT_EQ(charge_atoi(""), 0);
  // Past int the reading is clamped instead of wrapping to some value.
  EXPECT_EQ(charge_atoi("99999999999999999999"), INT_MAX);
  EXPECT_EQ(charge_atoi("-99999999999999999999"), INT_MIN);
}

TEST(ChargeReadings, AverageOfTheMiddleThirty) {
  int samples[50];
  // Ten very low and ten very high outliers are dropped whatever their order.
  for (int i = 0; i < 50; ++i) samples[i] = 200;
  for (int i = 0; i < 10; ++i) {
    samples[i * 5] = -5000;
    samples[i * 5 + 1] = 90000;
  }
  int sum = 0;
  EXPECT_EQ(charge_average(samples, 50, &sum), 200);
  EXPECT_EQ(sum, 6000);
  // Integer division: eleven samples of 199 leave one of them in the
  // middle thirty, 29 x 200 + 199 = 5999, average 199.
  for (int i = 0; i < 50; ++i) samples[i] = i < 11 ? 199 : 200;
  EXPECT_EQ(charge_average(samples, 50, &sum), 199);
  // Sums past int do not overflow.
  for (int& s : samples) s = INT_MAX;
  EXPECT_EQ(charge_average(samples, 50, &sum), INT_MAX);
  EXPECT_EQ(sum, INT_MAX);
}

TEST(OtgStatus, NodeTextsOfTheThreeKinds) {
  EXPECT_EQ(otg_typec_role("none\n"), OTG_NO_CABLE);
  EXPECT_EQ(otg_typec_role("device\n"), OTG_DEVICE);
  EXPECT_EQ(otg_typec_role("host\n"), OTG_HOST);
  EXPECT_EQ(otg_typec_role(""), OTG_UNKNOWN);  // an unreadable node
  EXPECT_EQ(otg_typec_role("hst"), OTG_UNKNOWN);

  EXPECT_EQ(otg_typea_status("high", ""), OTG_NO_CABLE);
  EXPECT_EQ(otg_typea_status("low\n", "Mode = 0x1\n"), OTG_HOST);
  EXPECT_EQ(otg_typea_status("low\n", "Mode = 0x0\n"), OTG_DEVICE);
  EXPECT_EQ(otg_typea_status("low\n", ""), OTG_UNKNOWN);
  EXPECT_EQ(otg_typea_status("", ""), OTG_UNKNOWN);

  EXPECT_EQ(otg_usb3_status("low\n", ""), OTG_HOST);
  EXPECT_EQ(otg_usb3_status("high", "CONFIGURED\n"), OTG_DEVICE);
  EXPECT_EQ(otg_usb3_status("high", "DISCONNECTED"), OTG_NO_CABLE);
  EXPECT_EQ(otg_usb3_status("??", "CONFIGURED"), OTG_UNKNOWN);
}

}  // namespace
