// The identity models' profile sections: [miscdata] (the production-line
// record) and [chip_uid] (the efuse/OTP driver's uid node).
#pragma once

#include <string>
#include <vector>

#include "section.h"

namespace vphone {

struct MiscdataProfile {
  bool present = false;             // the partition is there
  std::string magic = "ZK15";       // "ZK05"/"ZK09" short layout, "ZK15" long; other: unknown
  std::string sn1, sn2;             // up to 24 (short) or 64 (long) bytes
  std::vector<std::string> stations;  // names, up to 10 or 15 bytes, 19 or 23 of them
  bool has_station_count = false;
  long long station_count = 0;      // StationNum as stored; default: the names given
  long long test_sign = 0;          // bit i: station i did not test the phone
  long long item = 0;               // bit i: station i failed it
  std::string raw;                  // hex bytes: the partition holds exactly these
};

struct ChipUidProfile {
  std::string node = "none";  // "efuse_otp", "otp_ap_efuse", "none"
  std::string text;           // the node's text before its newline (state key chip.uid)
  bool newline = true;
};

bool read_miscdata_profile(const toml::node& node, MiscdataProfile* out, const std::string& file,
                           std::string* error);
bool read_chip_uid_profile(const toml::node& node, ChipUidProfile* out, const std::string& file,
                           std::string* error);

}  // namespace vphone
