// The result model: the two in-memory result tables, the support table the
// configuration fills, and save_result, through which every test stores
// its verdict.
//
// save_result is called from the main thread and from test worker threads
// (pre-tests, the SIM check). Each call stores single bytes, so it needs no
// lock; the tables reach the disk only through the result store, under its
// own lock.
#include "base/results.h"

ResultRecord phone_result_table[kCaseSlots];
ResultRecord pcba_result_table[kCaseSlots];
SupportEntry support_table[kCaseSlots];
uint8_t pcba_phone;

const char* result_word(int result) {
  switch (result) {
    case RESULT_PASS:
      return "成功";
    case RESULT_FAIL:
      return "失败";
    case RESULT_NOT_SUPPORTED:
      return "不支持";
    default:
      return "未测";
  }
}

uint8_t case_enabled(uint32_t id) {
  // Only the low byte of a case id counts; entries past the table are
  // never enabled.
  uint32_t slot = id & 0xffu;
  if (slot >= static_cast<uint32_t>(kCaseSlots)) return 0;
  return support_table[slot].enabled;
}

void save_result(uint32_t case_id, int result) {
  if (result != RESULT_PASS && result != RESULT_FAIL) return;
  uint32_t slot = case_id & 0xffu;
  if (slot >= static_cast<uint32_t>(kCaseSlots)) return;
  phone_result_table[slot].result = static_cast<uint8_t>(result);
  // The OTG and phone-call cases are board tests too.
  if (slot == CASE_TEST_OTG || slot == CASE_TEST_TEL) {
    pcba_result_table[slot].result = static_cast<uint8_t>(result);
  }
}
