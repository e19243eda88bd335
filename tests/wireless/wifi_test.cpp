// Scan results as the supplicant hands them to the WiFi test: the header
// line, one tab-separated line per access point, and the ways a line can
// be short, empty or too long for its fields.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/testing/test_log.h"
#include "base/results.h"
#include "tests/wireless/wireless_tests.h"

namespace {

constexpr char kHeader[] = "bssid / frequency / signal level / flags / ssid\n";

struct Parsed {
  int count;
  WifiAp aps[kWifiMaxAps + 1];
};

Parsed parse(const std::string& text, int max = kWifiMaxAps) {
  Parsed p;
  memset(&p, 0x5a, sizeof p);  // a field the parser forgets shows as garbage
  p.count = wifi_parse_scan_results(text.c_str(), p.aps, max);
  return p;
}

TEST(WifiScanResults, HeaderIsSkippedAndEachLineIsOneEntry) {
  Parsed p = parse(std::string(kHeader) +
                   "02:1a:2b:3c:4d:01\t2437\t-45\t[WPA2-PSK-CCMP][ESS]\tLine-Office\n"
                   "02:1a:2b:3c:4d:02\t5180\t-61\t[ESS]\tGuest 5G\n"
                   "02:1a:2b:3c:4d:03\t2412\t-80\t[WEP]\tStoreroom");
  ASSERT_EQ(p.count, 3);
  EXPECT_STREQ(p.aps[0].bssid, "02:1a:2b:3c:4d:01");
  EXPECT_EQ(p.aps[0].freq, 2437);
  EXPECT_EQ(p.aps[0].signal, -45);
  EXPECT_STREQ(p.aps[0].ssid, "Line-Office");
  EXPECT_STREQ(p.aps[1].ssid, "Guest 5G");
  EXPECT_STREQ(p.aps[2].ssid, "Storeroom");  // the last line needs no line feed
  EXPECT_TRUE(log_capture::contains(
      "wifiParseLine: mac = 02:1a:2b:3c:4d:02, name = Guest 5G, sig = -61, freq = 5180\n"));
}

TEST(WifiScanResults, ShortAndEmptyFieldsFollowTheTabRule) {
  struct Case {
    const char* line;
    const char* bssid;
    int freq, signal;
    const char* ssid;
  } cases[] = {
      // The line ends after the flags' tab: no name.
      {"aa:bb\t2412\t-50\t[ESS]\t", "aa:bb", 2412, -50, ""},
      // Empty flags (two tabs): the name is taken for the flags.
      {"aa:bb\t2412\t-50\t\tHidden", "aa:bb", 2412, -50, ""},
      // An empty frequency: the signal is read as the frequency.
      {"aa:bb\t\t-50\t[ESS]\tName", "aa:bb", -50, 0, ""},
      // Nothing but an address.
      {"aa:bb", "aa:bb", 0, 0, ""},
      {"", "", 0, 0, ""},
  };
  for (const Case& c : cases) {
    Parsed p = parse(std::string(kHeader) + c.line + "\n");
    ASSERT_EQ(p.count, 1) << c.line;
    EXPECT_STREQ(p.aps[0].bssid, c.bssid) << c.line;
    EXPECT_EQ(p.aps[0].freq, c.freq) << c.line;
    EXPECT_EQ(p.aps[0].signal, c.signal) << c.line;
    EXPECT_STREQ(p.aps[0].ssid, c.ssid) << c.line;
  }
}

TEST(WifiScanResults, FieldsAreCutToTheirBuffersAndEntriesToTheList) {
  std::string longest(300, 'x');
  Parsed p = parse(std::string(kHeader) + longest + "\t" + std::string(40, '9') + "\t-1\tf\t" +
                   std::string(200, 'n') + "\n");
  ASSERT_EQ(p.count, 1);
  EXPECT_EQ(strlen(p.aps[0].bssid), 31u);
  EXPECT_EQ(strlen(p.aps[0].ssid), 63u);

  std::string many = kHeader;
  for (int i = 0; i < 25; ++i) many += "aa:" + std::to_string(i) + "\t2412\t-40\t[ESS]\tAP" + std::to_string(i) + "\n";
  p = parse(many);
  EXPECT_EQ(p.count, 20);
  EXPECT_STREQ(p.aps[19].ssid, "AP19");
  EXPECT_EQ(p.aps[20].freq, 0x5a5a5a5a);  // the entry past the list is untouched
}

TEST(WifiScanResults, HeaderOnlyOrBadArgumentsGiveNoEntries) {
  EXPECT_EQ(parse(kHeader).count, 0);
  EXPECT_EQ(parse("bssid / frequency").count, 0);
  WifiAp ap;
  EXPECT_EQ(wifi_parse_scan_results(nullptr, &ap, 1), -1);
  EXPECT_EQ(wifi_parse_scan_results(kHeader, nullptr, 1), -1);
  EXPECT_EQ(wifi_parse_scan_results(kHeader, &ap, 0), -1);
}

}  // namespace

namespace {

// The pre-test reads what the background scan left: a count above 0 is a
// pass; none, an untouched -1 and a failed scan's negative count are fails.
TEST(WifiPretest, StoresPassOnlyForAccessPointsFound) {
  struct Case {
    int count;
    int result;
  } cases[] = {{3, RESULT_PASS}, {0, RESULT_FAIL}, {-1, RESULT_FAIL}, {-2, RESULT_FAIL}};
  for (const Case& c : cases) {
    wifi_ap_count = c.count;
    phone_result_table[CASE_TEST_WIFI].result = RESULT_NOT_TESTED;
    EXPECT_EQ(test_wifi_pretest(), c.result) << c.count;
    EXPECT_EQ(phone_result_table[CASE_TEST_WIFI].result, c.result) << c.count;
  }
  wifi_ap_count = 0;
}

}  // namespace
