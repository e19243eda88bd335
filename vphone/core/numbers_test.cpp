// Numbers of scenario steps and viewer requests: decimal digits with an
// optional '-', in range, and nothing else.
#include "numbers.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// One input with its range and the expected outcome; `value` is compared only when `good` is true.
struct Case {
  const char* text;
  int min, max;
  bool good;
  int value;
};

TEST(ParseInt, TakesOnlyDecimalWholeNumbersInRange) {
  const Case cases[] = {
      {"0", 0, 10, true, 0},          {"65535", 0, 65535, true, 65535},
      {"-1000", -1000, 1000, true, -1000}, {"007", 0, 10, true, 7},
      {"65536", 0, 65535, false, 0},  {"-1", 0, 10, false, 0},
      {"", 0, 10, false, 0},          {"-", -5, 5, false, 0},
      {"+1", 0, 10, false, 0},        {" 1", 0, 10, false, 0},
      {"1 ", 0, 10, false, 0},        {"1x", 0, 10, false, 0},
      {"0x10", 0, 100, false, 0},     {"1.5", 0, 10, false, 0},
      {"2147483647", 0, INT_MAX, true, INT_MAX},
      {"2147483648", 0, INT_MAX, false, 0},
      {"99999999999999999999999", INT_MIN, INT_MAX, false, 0},
  };
  for (const Case& c : cases) {
    // No accepted case has the value 42, so a refused input that wrote to `out` would show. The
    // int pointer also selects the int overload, which parses as long long first and narrows after
    // the range check.
    int out = 42;
    EXPECT_EQ(vphone::parse_int(c.text, c.min, c.max, &out), c.good) << '"' << c.text << '"';
    EXPECT_EQ(out, c.good ? c.value : 42) << '"' << c.text << '"';  // untouched when refused
  }
}

TEST(ParseInt, WideRangeStopsAtTheLimitsOfLongLong) {
  long long out = 0;
  EXPECT_TRUE(vphone::parse_int("9223372036854775807", LLONG_MIN, LLONG_MAX, &out));
  EXPECT_EQ(out, LLONG_MAX);
  EXPECT_TRUE(vphone::parse_int("-9223372036854775807", LLONG_MIN, LLONG_MAX, &out));
  EXPECT_EQ(out, -LLONG_MAX);
  // One above LLONG_MAX: the digits before the last just pass the check inside the loop, so the
  // check after it has to refuse the number.
  EXPECT_FALSE(vphone::parse_int("9223372036854775808", LLONG_MIN, LLONG_MAX, &out));
  // This is 2^64 + 10, which would wrap round to 10 in 64 bits; the check before each
  // multiplication refuses it at the last digit.
  EXPECT_FALSE(vphone::parse_int("18446744073709551626", LLONG_MIN, LLONG_MAX, &out));
}

}  // namespace
