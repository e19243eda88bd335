// The test catalogue: the fixed lists the menus and the automatic run
// walk, each row naming its case and the entry function of its screen.
// It sits above every screen it names (app/catalog.cpp includes their
// headers); nothing below app/ includes it.
#pragma once

#include "base/results.h"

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
