// The result model: the case ids, the rows of the test lists, the result
// codes, the two in-memory result tables, the per-model support table and
// save_result, through which every test records its verdict. It is the
// program's base layer: every other layer may include it, it includes none.
//
// Everything here is program-wide and lives for the whole process. The
// support table is filled once by the configuration reader at start-up;
// the result tables are loaded and written by the result store (app/).
#pragma once

#include <cstdint>

// ---- test cases ------------------------------------------------------------

// One row of a test list. Only the low byte of the case id is used: it
// indexes the support and result tables.
struct TestCase {
  uint32_t id;
  const char* title;  // UTF-8, starts with "- "
  int (*entry)();     // the test's entry function
};

// Case ids. Ids not named here have no test and no row.
enum : uint32_t {
  CASE_TEST_LCD = 0,
  CASE_TEST_TP = 1,
  CASE_TEST_MULTITOUCH = 2,
  CASE_TEST_KEY = 3,
  CASE_TEST_VIBRATOR = 4,
  CASE_TEST_BACKLIGHT = 5,
  CASE_TEST_FCAMERA = 6,
  CASE_TEST_BCAMERA = 7,
  CASE_TEST_FLASH = 8,
  CASE_TEST_MAINLOOP = 9,
  CASE_TEST_AUXLOOP = 10,
  CASE_TEST_RECEIVER = 12,
  CASE_TEST_HEADSET = 13,
  CASE_TEST_SDCARD = 14,
  CASE_TEST_SIMCARD = 15,
  CASE_TEST_CHARGE = 16,
  CASE_TEST_FM = 18,
  CASE_TEST_BT = 21,
  CASE_TEST_WIFI = 22,
  CASE_TEST_GPS = 23,
  CASE_TEST_RTC = 24,
  CASE_TEST_OTG = 25,
  CASE_TEST_TEL = 26,
  CASE_TEST_ASENSOR = 31,
  CASE_TEST_MSENSOR = 32,
  CASE_TEST_LSENSOR = 35,
  CASE_TEST_PSENSOR = 36,
  CASE_TEST_GSENSOR = 38,
  CASE_TEST_FINGERSOR = 41,
  CASE_TEST_LED = 44,
  CASE_TEST_EMMC = 45,
  CASE_TEST_SOUNDTRIGGER = 46,
  CASE_TEST_FACAMERA = 49,
  CASE_TEST_ACAMERA = 50,
  CASE_TEST_ASENSOR_CALI = 51,
  CASE_TEST_GSENSOR_CALI = 52,
  CASE_TEST_MSENSOR_CALI = 53,
  CASE_TEST_PROSENSOR_CALI = 54,
  // Record 63 of a result table is no case: its result byte holds the
  // overall verdict.
  CASE_SUMMARY = 63,
};

// Entries in the support table and in each result table.
constexpr int kCaseSlots = 64;

// ---- result codes ----------------------------------------------------------

enum : int {
  RESULT_NOT_TESTED = 0,
  RESULT_PASS = 1,
  RESULT_FAIL = 2,
  RESULT_NOT_SUPPORTED = 3,
};

// The word a result screen shows for a stored result code: "成功", "失败",
// "不支持", and "未测" for every other value.
const char* result_word(int result);

// ---- result and support tables ---------------------------------------------

// One result record; the same 4 bytes are stored in the result files.
struct ResultRecord {
  uint8_t type;     // 1 in board-file records, 0 in whole-phone records
  uint8_t id;       // the record's index when the file was created
  uint8_t support;  // enabled flag at file creation; only 1 counts
  uint8_t result;   // result code
};
static_assert(sizeof(ResultRecord) == 4);

// Record k belongs to case id k.
extern ResultRecord phone_result_table[kCaseSlots];
extern ResultRecord pcba_result_table[kCaseSlots];

// One support entry per case line of the configuration, in file order.
struct SupportEntry {
  uint8_t id;
  uint8_t enabled;
};
extern SupportEntry support_table[kCaseSlots];

// The kind of screen in progress: 0 for the automatic run, the single-test
// menu and the whole-phone results, 2 for the suggested tests and their
// results.
extern uint8_t pcba_phone;

// The enabled flag of support entry `id` (the entry number, not the id
// stored in it). 0 for an id beyond the table.
uint8_t case_enabled(uint32_t id);

// Stores a pass or fail verdict for the case in the whole-phone table, and
// also in the board table for the OTG and phone-call cases. Any other
// result (back, middle button, volume up, not tested) leaves the tables
// alone. No lock and no file: the runners write the file.
void save_result(uint32_t case_id, int result);
