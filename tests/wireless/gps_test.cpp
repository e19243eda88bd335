// Satellite reports as the GPS module hands them to the test: the count a
// report states, the entries it holds, and which satellites count as
// usable.
#include <gtest/gtest.h>

#include "tests/wireless/wireless_tests.h"

namespace {

GpsSvStatus report(int num_svs, std::initializer_list<float> snrs) {
  GpsSvStatus s{};
  s.size = sizeof s;
  s.num_svs = num_svs;
  int i = 0;
  for (float snr : snrs) s.sv_list[i++].snr = snr;
  return s;
}

TEST(GpsReport, CountIsBoundedByTheReportsListAndValuesTruncate) {
  struct Case {
    const char* what;
    GpsSvStatus status;
    int count, good;
  } cases[] = {
      {"four, one above 34", report(4, {38.5f, 30.0f, 28.2f, 22.0f}), 4, 1},
      {"34.9 truncates to 34: not usable", report(2, {34.9f, 34.0f}), 2, 0},
      {"35.0 is usable", report(1, {35.0f}), 1, 1},
      {"none", report(0, {}), 0, 0},
      {"a negative count is none", report(-3, {40.0f}), 0, 0},
      {"a count beyond the list reads the list only", report(1000, {40.0f, 41.0f}), GPS_MAX_SVS, 2},
      {"values no int holds", report(3, {__builtin_nanf(""), 1e30f, -1e30f}), 3, 1},
  };
  for (Case& c : cases) {
    gps_sv_status_cb(&c.status);
    EXPECT_EQ(gps_sv_count, c.count) << c.what;
    EXPECT_EQ(gps_good_satellites(), c.good) << c.what;
  }
  GpsSvStatus four = report(4, {38.5f, 30.0f, 28.2f, 22.0f});
  gps_sv_status_cb(&four);
  EXPECT_EQ(gps_sv_snr[0], 38);
  EXPECT_EQ(gps_sv_snr[2], 28);
  gps_sv_status_cb(nullptr);  // ignored
  EXPECT_EQ(gps_sv_count, 4);
}

}  // namespace
