// The production-line record, the station rows and the uid text, on plain
// bytes: the two layouts, the bits, and hostile records that must never
// read outside the record or the buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "info/info.h"
#include "platform/testing/test_log.h"

namespace {

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void put_text(std::vector<uint8_t>& b, size_t at, const std::string& text) {
  std::memcpy(b.data() + at, text.data(), text.size());
}

std::vector<uint8_t> zk15(int count, const std::vector<std::string>& names, uint32_t sign,
                          uint32_t item) {
  std::vector<uint8_t> b(kPhaseLongSize);
  put32(b, 0, kPhaseMagicZk15);
  put_text(b, 4, "VP720S0003");
  put_text(b, 68, "VP720T0003");
  put32(b, 132, static_cast<uint32_t>(count));
  for (size_t i = 0; i < names.size(); ++i) put_text(b, 136 + 15 * i, names[i]);
  put32(b, 484, sign);
  put32(b, 488, item);
  return b;
}

std::vector<uint8_t> short_record(uint32_t magic, int count, const std::vector<std::string>& names,
                                  uint32_t word) {
  std::vector<uint8_t> b(kPhaseShortSize);
  put32(b, 0, magic);
  put_text(b, 4, "VP720S0001");
  put_text(b, 28, "VP720T0001");
  put32(b, 52, static_cast<uint32_t>(count));
  for (size_t i = 0; i < names.size(); ++i) put_text(b, 56 + 10 * i, names[i]);
  put32(b, 252, word);
  return b;
}

TEST(PhaseCheck, MagicIsStoredWithItsFirstCharacterLast) {
  std::vector<uint8_t> b = zk15(0, {}, 0, 0);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "51KZ");
}

TEST(PhaseCheck, LongRecordGivesEachStationItsVerdictAndColour) {
  std::vector<uint8_t> b = zk15(3, {"BOARD", "CALI", "MMI"}, 0b100, 0b010);
  PhaseCheck r;
  phase_check_parse(b.data(), b.size(), &r);
  ASSERT_TRUE(r.phase_check_valid);
  EXPECT_EQ(r.sn_length, 64);
  EXPECT_STREQ(r.sn1, "VP720S0003");
  EXPECT_STREQ(r.sn2, "VP720T0003");
  struct {
    const char* text;
    int colour;
  } want[] = {{"BOARD PASS\n", 4}, {"CALI FAILED\n", 2}, {"MMI NOT TEST\n", 0}};
  ASSERT_EQ(r.stations_kept, 3);
  for (int i = 0; i < 3; ++i) {
    char row[64];
    EXPECT_EQ(station_row(r, i, row, sizeof row), want[i].colour);
    EXPECT_STREQ(row, want[i].text);
  }
}

TEST(PhaseCheck, ShortRecordSplitsItsLastWordIntoSignAndItem) {
  for (uint32_t magic : {kPhaseMagicZk05, kPhaseMagicZk09}) {
    std::vector<uint8_t> b = short_record(magic, 2, {"MMI1", "CALI"}, 2u << 16 | 1u);
    PhaseCheck r;
    phase_check_parse(b.data(), b.size(), &r);
    ASSERT_TRUE(r.phase_check_valid);
    EXPECT_EQ(r.sn_length, 24);
    EXPECT_EQ(r.iTestSign, 1u);
    EXPECT_EQ(r.iItem, 2u);
    EXPECT_STREQ(r.pStationName[1], "CALI");
  }
}

TEST(PhaseCheck, UnknownMagicOrShortReadIsInvalid) {
  std::vector<uint8_t> b = zk15(3, {"A", "B", "C"}, 0, 0);
  PhaseCheck r;
  phase_check_parse(b.data(), b.size() - 1, &r);
  EXPECT_FALSE(r.phase_check_valid);
  b[0] = 'X';
  phase_check_parse(b.data(), b.size(), &r);
  EXPECT_FALSE(r.phase_check_valid);
  phase_check_parse(b.data(), 3, &r);
  EXPECT_FALSE(r.phase_check_valid);
}

// Regression: the station count comes from the partition. A count beyond
// the names the layout holds or the 20 kept must not index past them, a
// negative one shows nothing, and names filling their field are cut there.
TEST(PhaseCheck, HostileCountsAndUnterminatedNamesStayInsideTheRecord) {
  struct {
    std::vector<uint8_t> bytes;
    int kept;
  } cases[] = {
      {zk15(0x7fffffff, std::vector<std::string>(23, std::string(15, 'N')), 0, 0), 20},
      {short_record(kPhaseMagicZk05, 1000, std::vector<std::string>(19, std::string(10, 'S')), 0), 19},
      {zk15(-7, {"MMI"}, 0, 0), 0},
      {zk15(21, {"MMI"}, 0, 0), 20},
  };
  for (auto& c : cases) {
    log_capture::clear();
    PhaseCheck r;
    phase_check_parse(c.bytes.data(), c.bytes.size(), &r);
    ASSERT_TRUE(r.phase_check_valid);
    EXPECT_EQ(r.stations_kept, c.kept);
    for (int i = 0; i < r.stations_kept; ++i) {
      EXPECT_LE(std::strlen(r.pStationName[i]), 15u);
    }
    if (r.StationNum > c.kept) {
      EXPECT_TRUE(log_capture::contains("beyond the"));
    }
  }
  // A 64-byte serial number with no terminator ends at its field.
  std::vector<uint8_t> b = zk15(0, {}, 0, 0);
  std::memset(b.data() + 4, 'A', 128);
  PhaseCheck r;
  phase_check_parse(b.data(), b.size(), &r);
  EXPECT_EQ(std::strlen(r.sn1), 64u);
  EXPECT_EQ(std::strlen(r.sn2), 64u);
}

TEST(Uid, TextAfterTheColonAndOneCharacterUpToTheNewline) {
  struct {
    const char* node;
    const char* id;
  } cases[] = {
      {"uid: 7F3A21C0B9\n", "7F3A21C0B9"},
      {"uid:  7F3A\n", "Invalid"},  // the id starts with a blank
      {"uid: 7F3A", "Invalid"},     // no newline
      {"7F3A\n", "Invalid"},        // no colon
      {"uid:", "Invalid"},
      {"uid:\tX9:Q\nrest", "X9:Q"},  // any one character after the colon
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.node);
    char id[kUidSize];
    uid_from_text(c.node, id, sizeof id);
    EXPECT_STREQ(id, c.id);
  }
}

}  // namespace
