// The result model and the list filters the menus and the automatic run
// apply, with support tables read from configuration text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/catalog.h"
#include "platform/testing/test_log.h"
#include "tests/audio/audio_tests.h"
#include "tests/power/power_tests.h"
#include "tests/wireless/wireless_tests.h"
#include "ui/test_surface.h"
#include "ui/ui.h"

namespace {

// A support table with every case of the lists on, except those given.
void configure_all_but(std::vector<int> off) {
  std::string text;
  for (int id = 0; id < kCaseSlots; ++id) {
    // The summary record is not a test case, so its line is written as off whatever the caller
    // asks for.
    bool on = id != CASE_SUMMARY;
    for (int o : off) on = on && o != id;
    // One tab-separated line per slot; with OTG switched off, slot 25 becomes "25", "0", "case".
    text += std::to_string(id) + "\t" + (on ? "1" : "0") + "\tcase\n";
  }
  std::string path = ::testing::TempDir() + "catalog_conf_XXXXXX";
  // mkstemp replaces the XXXXXX in place, so from here on `path` holds the real file name that is
  // parsed and removed.
  int fd = mkstemp(path.data());
  // A failed ASSERT returns from this helper only; the calling test goes on with whatever table it
  // has.
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  // The table is global and shared by the tests, so settings left by an earlier one are cleared
  // before the new text is read.
  std::memset(support_table, 0, sizeof support_table);
  ASSERT_EQ(parse_config(path.c_str(), nullptr), 0);
  unlink(path.c_str());
}

std::vector<std::string> titles(const TestCase* list, int rows) {
  // 64 is more than the longest list, 32 rows, so the collector's limit never shortens what these
  // tests see.
  const TestCase* out[64];
  int n = collect_enabled_cases(list, rows, out, 64);
  std::vector<std::string> t;
  for (int i = 0; i < n; ++i) t.push_back(out[i]->title);
  return t;
}

bool has(const std::vector<std::string>& v, const std::string& s) {
  for (const std::string& x : v) {
    // The whole title must match: "- 震动" is also the beginning of "- 震动和背光", and a prefix search
    // would confuse the two.
    if (x == s) return true;
  }
  return false;
}

TEST(SaveResult, StoresPassAndFailOnly) {
  std::memset(phone_result_table, 0, sizeof phone_result_table);
  std::memset(pcba_result_table, 0, sizeof pcba_result_table);
  // Starting from a stored failure makes a wrong write visible: any of the four other codes would
  // replace it.
  phone_result_table[3].result = RESULT_FAIL;
  for (int other : {0, 3, 4, 5}) save_result(CASE_TEST_KEY, other);
  EXPECT_EQ(phone_result_table[3].result, RESULT_FAIL);
  save_result(CASE_TEST_KEY, RESULT_PASS);
  EXPECT_EQ(phone_result_table[3].result, RESULT_PASS);
  // The key case reaches only the whole-phone table, while the phone call and OTG cases below are
  // stored in both.
  EXPECT_EQ(pcba_result_table[3].result, 0);

  save_result(CASE_TEST_TEL, RESULT_PASS);
  EXPECT_EQ(phone_result_table[26].result, RESULT_PASS);
  EXPECT_EQ(pcba_result_table[26].result, RESULT_PASS);
  save_result(CASE_TEST_OTG, RESULT_FAIL);
  EXPECT_EQ(pcba_result_table[25].result, RESULT_FAIL);
  // Only the low byte of an id counts; an id past the table stores nothing.
  save_result(0x100 + CASE_TEST_LCD, RESULT_PASS);
  EXPECT_EQ(phone_result_table[0].result, RESULT_PASS);
  save_result(200, RESULT_PASS);
  EXPECT_EQ(case_enabled(200), 0);
}

TEST(ResultWord, Table) {
  EXPECT_STREQ(result_word(RESULT_NOT_TESTED), "未测");
  EXPECT_STREQ(result_word(RESULT_PASS), "成功");
  EXPECT_STREQ(result_word(RESULT_FAIL), "失败");
  EXPECT_STREQ(result_word(RESULT_NOT_SUPPORTED), "不支持");
  // An unknown code reads as not tested, so a damaged result file still gives a word for every
  // record.
  EXPECT_STREQ(result_word(9), "未测");
}

TEST(Lists, EverythingEnabledShowsWholeLists) {
  configure_all_but({});
  EXPECT_EQ(titles(single_test_list, kSingleTestRows).size(), 30u);
  EXPECT_EQ(titles(auto_test_list, kAutoTestRows).size(), 31u);
  EXPECT_EQ(titles(phone_result_list, kPhoneResultRows).size(), 32u);
  auto suggestion = titles(suggestion_test_list, kSuggestionTestRows);
  ASSERT_EQ(suggestion.size(), 7u);
  EXPECT_EQ(suggestion.front(), "- 电话测试");
  EXPECT_EQ(suggestion.back(), "- 距离传感器自动校准");
  // Voice wake-up and fingerprint belong to the single-test and result lists, and must stay out of
  // the automatic run even when enabled.
  for (const TestCase& c : auto_test_list) {
    EXPECT_NE(c.id, CASE_TEST_SOUNDTRIGGER);
    EXPECT_NE(c.id, CASE_TEST_FINGERSOR);
  }
}

TEST(Lists, FingerprintDisabledLeavesTheMenuAndTheResultList) {
  configure_all_but({CASE_TEST_FINGERSOR});
  auto single = titles(single_test_list, kSingleTestRows);
  auto results = titles(phone_result_list, kPhoneResultRows);
  EXPECT_FALSE(has(single, "- 指纹传感器"));
  EXPECT_FALSE(has(results, "- 指纹传感器"));
  EXPECT_EQ(single.size(), 29u);
  // Fingerprint was the last of 30 rows, so 29 remain and voice wake-up moves to the end.
  EXPECT_EQ(single.back(), "- 语音唤醒");
}

TEST(Lists, VibratorOnBacklightOff) {
  configure_all_but({CASE_TEST_BACKLIGHT});
  // Both lists open the same screen, but the single-test row is filtered by the vibrator id and
  // the automatic row by the backlight id, so only the latter disappears.
  EXPECT_TRUE(has(titles(single_test_list, kSingleTestRows), "- 震动和背光"));
  EXPECT_FALSE(has(titles(auto_test_list, kAutoTestRows), "- 震动和背光"));
  auto results = titles(phone_result_list, kPhoneResultRows);
  EXPECT_TRUE(has(results, "- 震动"));
  EXPECT_FALSE(has(results, "- 背光"));
}

TEST(Lists, OtgDisabledSuggestionsStartWithThePhoneCall) {
  configure_all_but({CASE_TEST_OTG});
  auto suggestion = titles(suggestion_test_list, kSuggestionTestRows);
  ASSERT_EQ(suggestion.size(), 6u);
  EXPECT_EQ(suggestion[0], "- 电话测试");
  // OTG was the second row; the one after it moves up and leaves no gap.
  EXPECT_EQ(suggestion[1], "- 加速度传感器校准");
}

TEST(Lists, TheCollectorStopsAtItsRoom) {
  configure_all_but({});
  const TestCase* out[3];
  // `out` has room for exactly three, so a fourth pointer would be written past its end; the third
  // must still be the list's third row.
  EXPECT_EQ(collect_enabled_cases(single_test_list, kSingleTestRows, out, 3), 3);
  EXPECT_EQ(out[2]->id, CASE_TEST_MULTITOUCH);
}

}  // namespace
