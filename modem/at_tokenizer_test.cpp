// The reply tokenizer on the reply shapes the telephony screens parse.
#include <gtest/gtest.h>

#include <string>

#include "modem/modem.h"

namespace {

// A writable copy of a reply text, as the tokenizer cuts it in place.
struct Text {
  explicit Text(const char* s) : buf(s) {}
  // The pointer aims into buf, so this Text must outlive every cursor and field taken from it.
  char* cursor() { return buf.data(); }
  std::string buf;
};

TEST(AtTokenizer, RegistrationReplyGivesModeThenState) {
  Text t("+CREG: 2,1");
  char* p = t.cursor();
  // No number in the reply is -9, so a variable still holding it was never written.
  int mode = -9, state = -9, more = -9;
  ASSERT_EQ(at_skip_past_colon(&p), 0);
  ASSERT_EQ(at_next_int(&p, &mode), 0);
  ASSERT_EQ(at_next_int(&p, &state), 0);
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(state, 1);
  // The field "1" has no comma after it, so reading it nulls the cursor; the next read then
  // returns -1 before touching its output.
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(at_next_int(&p, &more), -1);
  EXPECT_EQ(more, -9);
}

TEST(AtTokenizer, SkipPastColonAndNewline) {
  Text t("no colon here\nnext: 7");
  char* p = t.cursor();
  ASSERT_EQ(at_skip_past_newline(&p), 0);
  EXPECT_STREQ(p, "next: 7");
  ASSERT_EQ(at_skip_past_colon(&p), 0);
  EXPECT_STREQ(p, " 7");
  // The only colon is already behind the cursor. A failed search nulls the cursor, so both later
  // skips fail too, whatever they look for.
  EXPECT_EQ(at_skip_past_colon(&p), -1);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(at_skip_past_colon(&p), -1);
  EXPECT_EQ(at_skip_past_newline(&p), -1);
}

struct FieldCase {
  const char* name;
  const char* text;
  const char* field;        // expected field; null for none
  const char* rest;         // expected cursor text; null for a null cursor
};

// In the first case the comma is searched for only after the closing quote, so "a,b" stays whole
// and the blank before ",next" is dropped.
const FieldCase kFieldCases[] = {
    {"QuotedFieldKeepsItsComma", "\"a,b\" ,next", "a,b", "next"},
    {"QuotedFieldAtTheEnd", "\"ab\"", "ab", ""},
    {"QuotedFieldWithoutClosingQuote", "\"ab,c", "ab,c", nullptr},
    {"LeadingBlanksAreSkipped", "  \t12,34", "12", "34"},
    {"LastFieldLeavesANullCursor", "34", "34", nullptr},
    {"OnlyBlanksGiveAnEmptyField", "   ", "", nullptr},
    {"EmptyFieldBeforeAComma", ",5", "", "5"},
};

class FieldTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(FieldTest, NextField) {
  const FieldCase& c = GetParam();
  Text t(c.text);
  char* p = t.cursor();
  char* field = at_next_field(&p);
  ASSERT_NE(field, nullptr);
  EXPECT_STREQ(field, c.field);
  // A null cursor and an empty rest differ: "34" ends the text, while a closed quote at the end
  // leaves the cursor on the final NUL, where one more empty field can be read.
  if (c.rest == nullptr) {
    EXPECT_EQ(p, nullptr);
  } else {
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, c.rest);
  }
}

// GoogleTest needs these names unique and free of spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, FieldTest, ::testing::ValuesIn(kFieldCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AtTokenizer, NullCursorGivesNoField) {
  char* p = nullptr;
  EXPECT_EQ(at_next_field(&p), nullptr);
  int out = 5;
  EXPECT_EQ(at_next_int(&p, &out), -1);
  EXPECT_EQ(out, 5);
}

struct NumberCase {
  const char* text;
  int base;
  bool is_unsigned;
  int result;
  int value;
};

TEST(AtTokenizer, NextNumber) {
  const NumberCase cases[] = {
      {" -5,x", 10, false, 0, -5},
      {"1f", 16, false, 0, 31},
      {"17", 8, true, 0, 15},
      {"12abc", 10, false, 0, 12},
      {"abc", 10, false, -1, 0},  // no digit: out is still written
      {"", 10, false, -1, 0},     // empty field
      {"\"3\"", 10, false, 0, 3},
  };
  for (const NumberCase& c : cases) {
    Text t(c.text);
    char* p = t.cursor();
    // 99 is no case's expected value, so the 0 expected for "abc" proves that a failed conversion
    // still writes.
    int out = 99;
    EXPECT_EQ(at_next_number(&p, &out, c.base, c.is_unsigned), c.result) << c.text;
    EXPECT_EQ(out, c.value) << c.text;
  }
}

}  // namespace
