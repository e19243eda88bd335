// The power and storage models: the wall clock's rate and steps as the
// program's preload computes them from the shared page.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "clock_page.h"
#include "rtc.h"

namespace vphone {
namespace {

std::string temp_dir(const char* name) {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + name + ".XXXXXX";
  return mkdtemp(tmpl.data()) ? tmpl : std::string();
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

TEST(ClockSettings, RateAndOffsetTexts) {
  double v = -1;
  EXPECT_TRUE(parse_clock_rate("1", &v));
  EXPECT_EQ(v, 1.0);
  EXPECT_TRUE(parse_clock_rate("0", &v));
  EXPECT_EQ(v, 0.0);
  EXPECT_TRUE(parse_clock_rate("2.5", &v));
  for (const char* bad : {"", "-1", "fast", "1e9", "nan", "1 "}) EXPECT_FALSE(parse_clock_rate(bad, &v)) << bad;
  EXPECT_TRUE(parse_clock_offset("-3600", &v));
  EXPECT_EQ(v, -3600.0);
  EXPECT_FALSE(parse_clock_offset("inf", &v));
}

TEST(Clock, StopsRunsFastAndSteps) {
  std::string dir = temp_dir("rtc_test");
  ASSERT_FALSE(dir.empty());
  Rtc rtc;
  std::string error;
  ASSERT_TRUE(rtc.start(dir + "/clock", 1.0, 0.0, &error)) << error;
  auto host_now = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch()).count();
  };
  EXPECT_LT(std::llabs(rtc.now_ns() - host_now()), 50'000'000LL);

  rtc.set_rate(0);
  long long frozen = rtc.now_ns();
  pause_ms(120);
  EXPECT_EQ(rtc.now_ns(), frozen);

  // Running again goes on from where it stood, not from the host's time.
  rtc.set_rate(2);
  long long before = rtc.now_ns();
  EXPECT_LT(before - frozen, 5'000'000LL);
  pause_ms(200);
  long long ran = rtc.now_ns() - before;
  EXPECT_GT(ran, 380'000'000LL);

  rtc.set_rate(1);
  long long t0 = rtc.now_ns();
  rtc.set_offset(-7200);
  EXPECT_LT(std::llabs(rtc.now_ns() - t0 + 7200'000'000'000LL), 50'000'000LL);
  rtc.detach();
  unlink((dir + "/clock").c_str());
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace vphone
