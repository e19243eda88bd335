// The miscdata partition's production-line record and the chip's unique id
// node: what the line's earlier stations and the efuse/OTP driver leave on
// a phone for its identity screen.
//
// The record is an image file at the partition's path under /dev
// ("/dev/block/platform/sdio_emmc/by-name/miscdata"), built from the
// profile's [miscdata] when the phone starts: the magic ("ZK05" and "ZK09"
// the short 256-byte layout, "ZK15" the long 492-byte one, any other four
// characters an unknown record), the two serial numbers, the station names
// with their count, and the test-sign and item words, little-endian, at the
// layouts' offsets. Faithful: the bytes the program reads are exactly those
// of the layouts, names and serial numbers fill their fields without a
// terminator when they are as long as the field, and `raw` hands the
// program any bytes at all (hostile records). Simplified: the partition is
// as long as its record (a real one is larger and mostly zero), and it is
// written once per start, not as the line's tools update it.
//
// The uid node is the efuse driver's "/sys/class/misc/zelk_efuse_otp/uid"
// or the OTP driver's "/sys/class/misc/zelk_otp_ap_efuse/uid" (profile
// [chip_uid] node = "efuse_otp", "otp_ap_efuse" or "none"), read-only, its
// text the state key chip.uid followed by a newline (none with
// newline = false). Simplified: the text is whatever the profile or a
// scenario puts there; a real driver prints "uid: " and the fused id.
#pragma once

#include <string>
#include <vector>

#include "device.h"
#include "production_record_profile.h"

namespace vphone {

// The record's bytes as the profile describes them; false with a message
// when a field does not fit its layout or `raw` is not hex.
bool build_miscdata(const MiscdataProfile& p, std::string* bytes, std::string* error);

class ProductionRecord : public Device {
 public:
  bool attach(PhoneContext& phone, std::string* error) override;
};

class ChipUid : public Device {
 public:
  bool attach(PhoneContext& phone, std::string* error) override;

 private:
  StateTree* state_ = nullptr;
  bool newline_ = true;
};

}  // namespace vphone
