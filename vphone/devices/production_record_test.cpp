// The miscdata image the model writes, read back with the program's own
// record parser: what a profile says is what the identity screen reads.
#include <gtest/gtest.h>

#include <cstring>

#include "info/info.h"
#include "production_record.h"

namespace vphone {
namespace {

// Both arguments come from the same string, so the parser sees the image's exact length.
PhaseCheck read_back(const std::string& bytes) {
  PhaseCheck r;
  phase_check_parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &r);
  return r;
}

TEST(ProductionRecord, LongRecordReadsBackAsTheProfileSaysIt) {
  MiscdataProfile p;
  p.magic = "ZK15";
  p.sn1 = "VP720S2612070001";
  p.sn2 = std::string(64, 'T');  // fills its field, no terminator
  p.stations = {"BOARD", "CALI", "MMI"};
  p.test_sign = 4;
  p.item = 2;
  std::string bytes, error;
  ASSERT_TRUE(build_miscdata(p, &bytes, &error)) << error;
  ASSERT_EQ(bytes.size(), 492u);
  // The first four bytes are "ZK15" reversed, as a little-endian word holds it.
  EXPECT_EQ(bytes.substr(0, 4), "51KZ");
  PhaseCheck r = read_back(bytes);
  ASSERT_TRUE(r.phase_check_valid);
  EXPECT_STREQ(r.sn1, "VP720S2612070001");
  // The image has no NUL after these 64 characters; reading exactly 64 back shows that the parser
  // ends the text itself and does not run on into the count.
  EXPECT_EQ(std::string(r.sn2), std::string(64, 'T'));
  EXPECT_EQ(r.StationNum, 3);
  EXPECT_STREQ(r.pStationName[2], "MMI");
  EXPECT_EQ(r.iTestSign, 4u);
  EXPECT_EQ(r.iItem, 2u);
}

TEST(ProductionRecord, ShortRecordKeepsSignAndItemInOneWord) {
  MiscdataProfile p;
  p.magic = "ZK09";
  p.stations = {"MMI1"};
  // The count contradicts the one name given. It must be read back unchanged, while the parser
  // keeps no station for it.
  p.station_count = -3;
  p.has_station_count = true;
  p.test_sign = 1;
  p.item = 2;
  std::string bytes, error;
  ASSERT_TRUE(build_miscdata(p, &bytes, &error)) << error;
  ASSERT_EQ(bytes.size(), 256u);
  // One word, 0x00020001: the sign 1 in the low half, the item 2 in the high half.
  EXPECT_EQ(bytes.substr(252), std::string("\x01\x00\x02\x00", 4));
  PhaseCheck r = read_back(bytes);
  EXPECT_EQ(r.StationNum, -3);
  EXPECT_EQ(r.stations_kept, 0);
}

TEST(ProductionRecord, RawBytesAndRefusedProfiles) {
  MiscdataProfile raw;
  // Five bytes fit neither layout, yet they pass through without padding.
  raw.raw = "35 30 4b 5a ff";
  std::string bytes, error;
  ASSERT_TRUE(build_miscdata(raw, &bytes, &error)) << error;
  EXPECT_EQ(bytes, std::string("50KZ\xff"));

  // Each profile breaks one rule. The size cases are one over the limit: 25 bytes for 24, 20 names
  // for 19, 16 bytes for 15. The lambdas allow a profile to be filled inside the initializer.
  struct {
    MiscdataProfile p;
    const char* message;
  } bad[] = {
      {[] { MiscdataProfile p; p.raw = "3g"; return p; }(), "hexadecimal"},
      {[] { MiscdataProfile p; p.raw = "353"; return p; }(), "odd number"},
      {[] { MiscdataProfile p; p.magic = "ZK05"; p.sn1 = std::string(25, 'S'); return p; }(),
       "longer than its 24-byte field"},
      {[] { MiscdataProfile p; p.magic = "ZK05"; p.stations.assign(20, "S"); return p; }(),
       "holds 19 station names, not 20"},
      {[] { MiscdataProfile p; p.stations = {std::string(16, 'N')}; return p; }(),
       "longer than its 15-byte field"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.message);
    EXPECT_FALSE(build_miscdata(c.p, &bytes, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace vphone
