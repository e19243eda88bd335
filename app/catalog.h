// The test catalogue and result model: the case ids and titles, the fixed
// lists the menus and the automatic run walk, the result codes, the two
// in-memory result tables, the per-model support table and save_result,
// through which every test records its verdict.
//
// Everything here is program-wide and lives for the whole process. The
// support table is filled once by the configuration reader at start-up;
// the result tables are loaded and written by the result store.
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

// ---- the lists -------------------------------------------------------------

constexpr int kAutoTestRows = 31;
constexpr int kSingleTestRows = 30;
constexpr int kSuggestionTestRows = 7;
constexpr int kPretestRows = 4;
constexpr int kPhoneResultRows = 32;
constexpr int kSuggestionResultRows = 7;
constexpr int kInfoMenuRows = 3;

extern const TestCase auto_test_list[kAutoTestRows];
extern const TestCase single_test_list[kSingleTestRows];
extern const TestCase suggestion_test_list[kSuggestionTestRows];
extern const TestCase pretest_list[kPretestRows];
extern const TestCase phone_result_list[kPhoneResultRows];
extern const TestCase suggestion_result_list[kSuggestionResultRows];
// Not filtered by the support table.
extern const TestCase info_menu_list[kInfoMenuRows];

// Copies pointers to the rows of `list` whose case is enabled, in list
// order, into `out` (room for `max`). Returns the number copied.
int collect_enabled_cases(const TestCase* list, int rows, const TestCase** out, int max);

// ---- entry functions of the test screens -----------------------------------

int test_lcd_start();
int test_tp_start();
int test_multi_touch_start();
int test_key_start();
int test_vb_bl_start();
int test_fcamera_start();
int test_bcamera_start();
int test_main_loopback_start();
int test_aux_loopback_start();
int test_receiver_start();
int test_headset_start();
int test_sdcard_start();
int test_sim_start();
int test_charge_start();
int test_fm_start();
int test_bt_start();
int test_wifi_start();
int test_gps_start();
int test_rtc_start();
int test_otg_start();
int test_tel_start();
int test_asensor_start();
int test_msensor_start();
int test_lsensor_start();
int test_psensor_start();
int test_gsensor_start();
int test_fingersor_start();
int test_led_start();
int test_emmc_start();
int test_soundtrigger_start();
int test_facamera_start();
int test_acamera_start();
int cali_asensor_start();
int cali_gsensor_start();
int cali_msensor_start();
int cali_prosensor_start();
int cali_auto_prosensor_start();

// Background pre-tests of the automatic run: they draw nothing, store their
// verdict and return RESULT_PASS or another value for a fail.
int test_sdcard_pretest();
int test_sim_pretest();
int test_wifi_pretest();
int test_bt_pretest();

// The information screens.
int test_cali_info();
int test_version_show();
int test_phone_info_show();
