// The telephony screens' shared names: the SIM test's running flag, and the
// reply parsers and text helpers of the SIM, emergency-call and RF
// calibration screens, which are kept apart from the screens so that their
// rules can be checked on plain texts.

#pragma once

#include <atomic>

// ---- SIM card test ---------------------------------------------------------

// Set by test_sim_start while its screen waits for a key; the worker stops
// before its next slot once it is cleared.
extern std::atomic<bool> sim_check_running;

// The state a reply to "AT+EUICC?" reports: the integer after the colon that
// follows "EUICC". -1 when the reply has no "EUICC", no colon behind it, or
// no number behind the colon. Cuts `reply` in place.
int sim_parse_state(char* reply);

// ---- emergency call --------------------------------------------------------

// Whether a reply to "AT+CREG?" says the phone is registered: presentation
// mode 2 and state 1 (home), 5 (roaming) or 8 (emergency only). A reply
// without "CREG", a colon or the numbers is not registered. Logs what it
// reads on behalf of test_tel_start; cuts `reply` in place.
bool tel_creg_registered(char* reply);

// ---- RF calibration information --------------------------------------------

constexpr int kCaliItemSize = 64;  // 63 characters and the terminator
constexpr int kCaliMaxItems = 64;

// Copies `src` to `dst` (room for `dst_size` bytes, always terminated when
// dst_size > 0; a longer result is cut), replacing every occurrence of
// `word` by `new_word`, searching left to right and going on behind each
// occurrence. Returns the number of occurrences replaced. An empty `word`
// replaces nothing.
int cali_replace_word(char* dst, int dst_size, const char* src, const char* word,
                      const char* new_word);

enum class CaliList { kGsm, kWcdma, kLte };

// Splits a cached calibration text ("...:item...BIT...:item...BIT") into
// items: each runs from behind a colon to the next "BIT" (or to the end of
// the text). Each item goes through the list's word replacement ("calibrated"
// -> "cali" for GSM, "BAND" -> "WCDMA BAND" for WCDMA and LTE), is cut to
// kCaliItemSize - 1 bytes, logged (under test_cali_info, the screen that
// builds the lists) and stored. At most `max_items` are kept.
// Returns the number of items.
int cali_split_items(const char* text, CaliList list, char (*items)[kCaliItemSize],
                     int max_items);

// ---- entry functions -------------------------------------------------------

int test_sim_start();
int test_tel_start();
int test_cali_info();
// Background pre-test of the automatic run: draws nothing, stores its
// verdict and returns RESULT_PASS or another value for a fail.
int test_sim_pretest();
