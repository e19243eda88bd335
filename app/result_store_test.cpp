// The result store's summary rule, the initial contents of new result
// files, and write_bin on real files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "platform/testing/test_log.h"

namespace {

struct Case {
  int id;
  int support;
  int result;
};

struct SummaryRow {
  const char* name;
  std::vector<Case> cases;
  int old_verdict;
  int expected;
};

// A table whose records all belong to their index and are unsupported,
// except the cases given.
void fill_table(ResultRecord* table, const std::vector<Case>& cases, int old_verdict) {
  for (int k = 0; k < kCaseSlots; ++k) table[k] = {0, static_cast<uint8_t>(k), 0, 0};
  for (const Case& c : cases) {
    table[c.id].support = static_cast<uint8_t>(c.support);
    table[c.id].result = static_cast<uint8_t>(c.result);
  }
  table[CASE_SUMMARY].result = static_cast<uint8_t>(old_verdict);
}

TEST(ResultSummary, FollowsTheCountingRule) {
  const SummaryRow rows[] = {
      {"every counted case passed, RTC untested", {{0, 1, 1}, {3, 1, 1}, {24, 1, 0}}, 2, 1},
      {"RTC, OTG, call and eMMC failed never count",
       {{0, 1, 1}, {24, 1, 2}, {25, 1, 2}, {26, 1, 2}, {45, 1, 2}}, 0, 1},
      {"one counted case untested keeps the old fail", {{0, 1, 1}, {3, 1, 0}}, 2, 2},
      {"one counted case untested keeps the old nothing", {{0, 1, 1}, {3, 1, 0}}, 0, 0},
      {"a failed case gives 2", {{0, 1, 1}, {16, 1, 2}}, 1, 2},
      {"unsupported failed cases do not count", {{0, 1, 1}, {16, 0, 2}, {17, 2, 2}}, 2, 1},
      {"nothing counted gives 1", {}, 2, 1},
      {"not-supported result counts as not passed", {{0, 1, 1}, {3, 1, 3}}, 0, 0},
  };
  for (const SummaryRow& row : rows) {
    ResultRecord table[kCaseSlots];
    fill_table(table, row.cases, row.old_verdict);
    result_table_summarize(table);
    EXPECT_EQ(table[CASE_SUMMARY].result, row.expected) << row.name;
  }
}

TEST(ResultSummary, StopsAtTheFirstFailure) {
  // A failed case 0 and a later failed case: 2, and the scan stops at 0.
  // A record beyond the first failure cannot undo the verdict, and the
  // record ids, not the indexes, decide what is excluded.
  ResultRecord table[kCaseSlots];
  fill_table(table, {{0, 1, 2}, {1, 1, 1}, {3, 1, 2}}, 1);
  result_table_summarize(table);
  EXPECT_EQ(table[CASE_SUMMARY].result, RESULT_FAIL);

  fill_table(table, {{0, 1, 1}, {5, 1, 2}}, 1);
  table[5].id = CASE_TEST_RTC;  // a record that says it is the RTC case
  result_table_summarize(table);
  EXPECT_EQ(table[CASE_SUMMARY].result, RESULT_PASS);
}

void enable_only(std::vector<int> ids) {
  std::memset(support_table, 0, sizeof support_table);
  for (int id : ids) support_table[id] = {static_cast<uint8_t>(id), 1};
}

std::string hex(const void* data, size_t n) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x ", static_cast<const uint8_t*>(data)[i]);
    out += b;
  }
  return out;
}

TEST(ResultFiles, InitialContents) {
  enable_only({0, 1});
  ResultRecord board[kCaseSlots];
  ResultRecord phone[kCaseSlots];
  result_file_initial(board, true);
  result_file_initial(phone, false);
  EXPECT_EQ(hex(board, 12), "01 00 00 00 01 01 01 00 01 02 00 00 ");
  EXPECT_EQ(hex(phone, 12), "00 00 01 00 00 01 01 00 00 02 00 00 ");
  EXPECT_EQ(hex(&board[63], 4), "01 3f 00 00 ");
  EXPECT_EQ(hex(&phone[63], 4), "00 3f 00 00 ");
}

TEST(ResultFiles, EachFileGetsItsOwnTable) {
  EXPECT_EQ(result_table_for(kBoardResultPath), pcba_result_table);
  EXPECT_EQ(result_table_for(kPhoneResultPath), phone_result_table);
}

class WriteBin : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = ::testing::TempDir() + "write_bin_XXXXXX";
    int fd = mkstemp(path_.data());
    ASSERT_GE(fd, 0);
    // An older, longer file: write_bin writes its start and cuts the rest.
    std::vector<uint8_t> old(300, 0xee);
    ASSERT_EQ(write(fd, old.data(), old.size()), 300);
    close(fd);
    log_capture::clear();
  }
  void TearDown() override { unlink(path_.c_str()); }

  std::vector<uint8_t> contents() {
    std::vector<uint8_t> data(400);
    int fd = open(path_.c_str(), O_RDONLY);
    ssize_t n = read(fd, data.data(), data.size());
    close(fd);
    data.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return data;
  }
  std::string path_;
};

// Regression: a result file longer than 256 bytes stayed that long after
// every write, and ftresult and the stations reading the file refused it.
TEST_F(WriteBin, WritesTheTableWithItsSummaryAndNothingAfterIt) {
  fill_table(phone_result_table, {{0, 1, 1}, {16, 1, 1}, {24, 1, 0}}, 0);
  pcba_phone = 2;
  write_bin(path_.c_str());
  std::vector<uint8_t> data = contents();
  ASSERT_EQ(data.size(), 256u);
  EXPECT_EQ(std::memcmp(data.data(), phone_result_table, 256), 0);
  EXPECT_EQ(data[63 * 4 + 3], RESULT_PASS);
  EXPECT_TRUE(log_capture::contains("write_bin: " + path_ + " pcba_phone = 2,len = 256\n"))
      << log_capture::dump();
}

TEST_F(WriteBin, MissingFileIsLoggedAndNotCreated) {
  unlink(path_.c_str());
  write_bin(path_.c_str());
  struct stat st;
  EXPECT_NE(stat(path_.c_str(), &st), 0);
  EXPECT_TRUE(log_capture::contains("write_bin: mmitest open " + path_ +
                                    " failed.[2][No such file or directory]"))
      << log_capture::dump();
}

}  // namespace
