// The sensor screens' own rules: the gravity test's pass rule per axis and
// the hub's status text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/sensors/sensors_tests.h"

namespace {

TEST(GravityAxis, PassesOnceTheReadingsSwingThroughAShake) {
  struct Case {
    const char* what;
    std::vector<std::pair<long, double>> readings;  // raw, time
    int passes_at;                                   // index, -1 never
  } cases[] = {
      {"plain units swinging 8 only", {{0, 0}, {-4, 0.1}, {4, 0.2}}, -1},
      {"plain units swinging 9 m/s2", {{-4, 0}, {5, 0.1}}, 1},
      {"milli-units swinging 9.806", {{0, 0}, {9806, 0.1}}, 1},
      {"milli-units swinging 8.9 only", {{-4000, 0}, {4900, 0.1}}, -1},
      {"a still phone never passes", {{9, 0}, {9, 5}, {9, 10}}, -1},
      // The swing is there but the axis is at rest: the mark waits 2 s.
      {"at rest waits two seconds", {{-9, 0}, {0, 1}, {0, 2.5}, {0, 3.0}}, 3},
      {"-3 and 3 are at rest too", {{12, 0}, {3, 1}, {3, 2.9}, {-3, 3.1}}, 3},
      {"4 is not at rest", {{-5, 0}, {4, 1}}, 1},
  };
  for (const Case& c : cases) {
    GravityAxis axis;
    int passed_at = -1;
    for (size_t i = 0; i < c.readings.size(); ++i) {
      if (gravity_axis_update(&axis, c.readings[i].first, c.readings[i].second)) {
        EXPECT_EQ(passed_at, -1) << c.what << ": marked twice";
        passed_at = static_cast<int>(i);
      }
    }
    EXPECT_EQ(passed_at, c.passes_at) << c.what;
  }
}

TEST(CaliStatus, LeadingNumberOfTheText) {
  struct Case {
    std::string text;
    int value;
  } cases[] = {
      {"2\n", 2},   {"0\n", 0},         {"1", 1},   {"  12 3", 12}, {"-1\n", -1},
      {"abc", 0},   {"", 0},            {"7x", 7},  {"99999999999999", 2147483647},
      {std::string(128, '9'), 2147483647},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cali_parse_status(c.text.data(), static_cast<int>(c.text.size())), c.value) << c.text;
  }
  // The length bounds the parse: no terminator is needed.
  char unterminated[3] = {'4', '2', '7'};
  EXPECT_EQ(cali_parse_status(unterminated, 2), 42);
}

}  // namespace
