// The configuration reader: line kinds, the three line parsers, the stop at
// a malformed line, and the bounds that keep any file inside the tables.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/results.h"
#include "platform/testing/test_log.h"
#include "ui/ui.h"

namespace {

// Parsing only adds to the global tables: parse_config clears neither support_table nor key_count,
// so without this reset a case would continue from the keys and names of the one before. The log
// is emptied too, which ties each log check to the latest parse.
void reset_config() {
  std::memset(support_table, 0, sizeof support_table);
  for (char* name : {TS_DEV_NAME, ACC_DEV_NAME, PXY_DEV_NAME, LUX_DEV_NAME, HED_DEV_NAME,
                     HEK_DEV_NAME}) {
    // The loop variable is a plain pointer, so sizeof would give the pointer's size; the buffer
    // size has to be named.
    std::memset(name, 0, kDeviceNameSize);
  }
  std::memset(key_info, 0, sizeof key_info);
  key_count = 0;
  log_capture::clear();
}

// Writes the text byte for byte to a new temporary file and returns its path; the caller unlinks
// it. mkstemp fills in the X characters in place, hence the writable, NUL-terminated copy of the
// path.
std::string write_file(const std::string& text) {
  std::string path = ::testing::TempDir() + "pcba_conf_XXXXXX";
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  return name.data();
}

// Builds lines for ids from up to but not including to. The trailing X field matters: it puts a
// TAB after the flag, without which parse_case_entries returns -1.
std::string case_lines(int from, int to, int flag) {
  std::string s;
  for (int i = from; i < to; ++i) s += std::to_string(i) + "\t" + std::to_string(flag) + "\tX\n";
  return s;
}

// One file text with the expected return value of parse_config; check then inspects the global
// tables and the captured log.
struct Case {
  const char* what;
  std::string text;
  int rc;
  std::function<void()> check;
};

TEST(ParseConfig, LineKindsAndParsers) {
  const Case cases[] = {
      {"a case line enables the entry of its position, not of its id",
       case_lines(0, 3, 0) + "3\t1\tKEY\n", 0,
       [] {
         EXPECT_EQ(support_table[3].id, 3);
         EXPECT_EQ(case_enabled(3), 1);
       }},
      {"the same line as the first case line enables entry 0", "3\t1\tKEY\n", 0,
       [] {
         EXPECT_EQ(case_enabled(0), 1);
         // The slot is the number of case lines stored so far, here 0, while the id field keeps
         // the 3 from the line.
         EXPECT_EQ(support_table[0].id, 3);
         EXPECT_EQ(case_enabled(3), 0);
       }},
      {"a case line without the TAB after its flag stops the parse there",
       "0\t1\tA\n1\t1\n2\t1\tC\nsensor\tTs\tlate_ts\n", -1,
       [] {
         EXPECT_EQ(case_enabled(0), 1);
         EXPECT_EQ(case_enabled(1), 0);
         EXPECT_EQ(case_enabled(2), 0);
         EXPECT_STREQ(TS_DEV_NAME, "");
         // The logged buffer still holds the newline fgets left in it, so the expected text has
         // one before " return".
         EXPECT_TRUE(log_capture::contains(",buffer=1\t1\n return -1.  reload"));
       }},
      {"a case line with an empty flag between its first two TABs stops the parse",
       "0\t1\tA\n1\t\t1\tB\n", -1,
       [] {
         // The flag is read right after the first TAB. Here that field has length 0, which
         // field_to_int returns and parse_case_entries takes as failure; only sensor and key lines
         // skip runs of TABs.
         EXPECT_EQ(case_enabled(0), 1);
         EXPECT_EQ(case_enabled(1), 0);
         EXPECT_TRUE(log_capture::contains(",buffer=1\t\t1\tB\n return -1.  reload"));
       }},
      {"repeated TABs are skipped", "sensor\t\tTs\tvptouch_ts\n", 0,
       [] {
         EXPECT_STREQ(TS_DEV_NAME, "vptouch_ts");
         EXPECT_TRUE(log_capture::contains("sensor type = Ts; sensor name = vptouch_ts"));
         EXPECT_TRUE(log_capture::contains("parse_sensor_entries: TS_DEV_NAME:vptouch_ts\n"));
       }},
      {"every sensor type has its slot",
       "sensor\tAcc\tvpx_acc\nsensor\tPxy\tvpx_pxy\nsensor\tLux\tvpx_als\n"
       "sensor\tHde\tzelkphone-Jack\nsensor\tHdk\theadset-keyboard\n",
       0,
       [] {
         EXPECT_STREQ(ACC_DEV_NAME, "vpx_acc");
         EXPECT_STREQ(PXY_DEV_NAME, "vpx_pxy");
         EXPECT_STREQ(LUX_DEV_NAME, "vpx_als");
         EXPECT_STREQ(HED_DEV_NAME, "zelkphone-Jack");
         EXPECT_STREQ(HEK_DEV_NAME, "headset-keyboard");
         EXPECT_TRUE(log_capture::contains("HEK_DEV_NAME:headset-keyboard"));
       }},
      {"an unknown sensor type is parsed and changes nothing", "sensor\tGyro\tbmi160\n", 0,
       [] {
         EXPECT_STREQ(TS_DEV_NAME, "");
         // The slot name is logged only after a type matches, so its absence shows that no buffer
         // was written.
         EXPECT_FALSE(log_capture::contains("DEV_NAME:"));
         EXPECT_FALSE(log_capture::contains("can't check"));
       }},
      {"a sensor line without its second TAB run stops the parse", "sensor\tTs\n", -1,
       [] { EXPECT_STREQ(TS_DEV_NAME, ""); }},
      {"a name without a newline after it stays empty", "sensor\tTs\tvptouch_ts", 0,
       [] { EXPECT_STREQ(TS_DEV_NAME, ""); }},
      {"a key line gets its code and label", "key\tCamera\t212\n", 0,
       [] {
         // A failed ASSERT leaves only this lambda, so the loop below still unlinks the file and
         // goes on to the next case.
         ASSERT_EQ(key_count, 1);
         EXPECT_EQ(key_info[0].code, 212);
         EXPECT_EQ(key_info[0].pressed, 0);
         EXPECT_STREQ(key_info[0].name, "Camera");
         EXPECT_STREQ(key_info[0].label, "相机键");
         EXPECT_TRUE(log_capture::contains("key_info[0].key:Camera,key_info[0].key:212"));
       }},
      {"a line starting with key and more letters is a key line", "keyboard\tPower\t116\n", 0,
       [] {
         ASSERT_EQ(key_count, 1);
         EXPECT_STREQ(key_info[0].label, "电源键");
       }},
      {"an unknown key name is added without a label", "key\tFoo\t30\n", 0,
       [] {
         ASSERT_EQ(key_count, 1);
         EXPECT_STREQ(key_info[0].label, "");
         EXPECT_TRUE(log_capture::contains("invalid key"));
       }},
      {"a key line without its code stops the parse; earlier lines stay",
       "key\tPower\t116\nkey\tVolumeUp\n", -1,
       [] {
         // The missing second TAB is noticed before key_info is touched, so the failed line
         // neither fills a record nor raises key_count.
         EXPECT_EQ(key_count, 1);
         EXPECT_EQ(key_info[0].code, 116);
       }},
      {"a key code on the last line without a newline runs to the end of the line",
       "key\tPower\t116\nkey\tHALL_DOWN\t252", 0,
       [] {
         // Without a newline, parse_key_entries converts up to the end of the string. A sensor
         // name has no such fallback: copy_field needs the newline and leaves the name empty.
         ASSERT_EQ(key_count, 2);
         EXPECT_EQ(key_info[1].code, 252);
         EXPECT_STREQ(key_info[1].label, "霍尔开关 close");
       }},
      {"a blank line and other lines are logged and skipped", "\nhello\n0\t1\tX\n", 0,
       [] {
         EXPECT_EQ(log_capture::count("parse_config: can't check line = "), 2);
         // Skipped lines do not advance the case position, so the third line still lands in entry
         // 0.
         EXPECT_EQ(case_enabled(0), 1);
       }},
      {"comments are ignored", "# 0\t1\tX\n0\t1\tX\n", 0,
       [] {
         EXPECT_EQ(case_enabled(0), 1);
         EXPECT_FALSE(log_capture::contains("can't check"));
       }},
      {"fewer than 64 case lines is only logged", case_lines(0, 63, 1), 0,
       [] {
         EXPECT_TRUE(log_capture::contains("mmitest parse slog.conf failed"));
         EXPECT_EQ(case_enabled(62), 1);
       }},
      {"64 case lines read cleanly", case_lines(0, 64, 1), 0,
       [] {
         EXPECT_FALSE(log_capture::contains("slog.conf failed"));
         EXPECT_EQ(case_enabled(63), 1);
       }},
      {"an empty file", "", 0,
       [] { EXPECT_TRUE(log_capture::contains("mmitest parse slog.conf failed")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_config();
    std::string path = write_file(c.text);
    // With a null observer, problem reports are dropped, so the cases judge the return value, the
    // tables and the log.
    EXPECT_EQ(parse_config(path.c_str(), nullptr), c.rc) << log_capture::dump();
    c.check();
    unlink(path.c_str());
  }
}

// Regression: case lines past the 64th and key lines past the 10th used to
// be stored past the end of their tables.
TEST(ParseConfig, LinesBeyondTheTablesAreIgnoredAndNamed) {
  reset_config();
  std::string keys;
  for (int i = 0; i < 12; ++i) keys += "key\tHome\t" + std::to_string(100 + i) + "\n";
  std::string path = write_file(case_lines(0, 64, 1) + "64\t1\tX\n" + keys);
  EXPECT_EQ(parse_config(path.c_str(), nullptr), 0);
  EXPECT_EQ(support_table[63].id, 63);
  EXPECT_TRUE(log_capture::contains("line 65 ignored: 64\t1\tX"));
  EXPECT_EQ(key_count, kMaxKeys);
  EXPECT_EQ(key_info[9].code, 109);
  EXPECT_TRUE(log_capture::contains("line 76 ignored: key\tHome\t110"));
  EXPECT_TRUE(log_capture::contains("line 77 ignored: key\tHome\t111"));
  unlink(path.c_str());
}

// Regression: overlong fields used to be copied whole into 64-byte names
// and 10-byte number buffers.
TEST(ParseConfig, OverlongFieldsAreCutToTheirBuffers) {
  reset_config();
  std::string long_name(100, 'n');
  std::string path =
      write_file("1234567890123\t1\tX\nsensor\tTs\t" + long_name + "\nkey\t" + long_name + "\t116\n");
  EXPECT_EQ(parse_config(path.c_str(), nullptr), 0);
  // The 13-digit id is cut to its first nine digits, 123456789, and the uint8_t field keeps the
  // low byte, 21.
  EXPECT_EQ(support_table[0].id, static_cast<uint8_t>(123456789 & 0xff));
  EXPECT_EQ(std::string(TS_DEV_NAME), std::string(63, 'n'));
  ASSERT_EQ(key_count, 1);
  EXPECT_EQ(std::string(key_info[0].name), std::string(63, 'n'));
  // The code survives the cut name because the parser looks for the next TAB in the line itself,
  // not in the shortened copy.
  EXPECT_EQ(key_info[0].code, 116);
  unlink(path.c_str());
}

TEST(ParseConfig, MissingFileIsAnErrorWithNothingEnabled) {
  reset_config();
  EXPECT_EQ(parse_config("/nonexistent/PCBA.conf", nullptr), -1);
  EXPECT_TRUE(log_capture::contains(
      "parse_config: mmitest open /nonexistent/PCBA.conf failed! 2501 IN[2][No such file or "
      "directory][2501]\n"));
  EXPECT_EQ(case_enabled(0), 0);
}

TEST(FieldFunctions, Table) {
  // Comparing with a string_view checks the characters; two const char pointers would be compared
  // by address.
  EXPECT_EQ(parse_string_ptr("sensor\t\t\tTs", '\t'), std::string_view("Ts"));
  EXPECT_EQ(parse_string_ptr("sensor", '\t'), nullptr);
  EXPECT_TRUE(log_capture::contains("sensor is null!"));

  char buf[8] = "keep";
  EXPECT_EQ(copy_field("abc", '\t', buf, sizeof buf), -1);
  EXPECT_STREQ(buf, "keep");
  // The return value is the full field length, 10, although only seven characters and the NUL fit,
  // so a caller can detect a cut.
  EXPECT_EQ(copy_field("abcdefghij\tx", '\t', buf, sizeof buf), 10);
  EXPECT_STREQ(buf, "abcdefg");

  int v = -5;
  EXPECT_EQ(field_to_int("42", '\t', &v), 0);
  EXPECT_EQ(v, -5);
  EXPECT_EQ(field_to_int("42\t", '\t', &v), 2);
  EXPECT_EQ(v, 42);
  // An empty field also returns 0, but unlike a missing separator it does write the value: atoi of
  // no digits gives 0.
  EXPECT_EQ(field_to_int("\t", '\t', &v), 0);
}

}  // namespace
