// The production-line record and the chip id node (see production_record.h).
#include "production_record.h"

#include <sys/stat.h>

#include <cstdint>
#include <fstream>

#include "sysfs.h"

namespace vphone {

namespace {

constexpr const char* kMiscdataPath = "/dev/block/platform/sdio_emmc/by-name/miscdata";

// Byte offsets and field sizes of one record form. sn1, sn2, count, names, sign and item are
// positions from the record's start; name_size is the distance from one station name to the next.
struct Layout {
  size_t size, sn_size, sn1, sn2, count, names, name_size, sign, item;
  bool split_word;  // sign and item share the word at `sign` (low, high)
};
// The fields follow the 4-byte magic without gaps: 4 + 24 = 28, 28 + 24 = 52, and the names start
// after the count at 56. Nineteen names end at 246, and the bytes up to 252 stay zero.
constexpr Layout kShort{256, 24, 4, 28, 52, 56, 10, 252, 252, true};
// Here the names run from 136 to 136 + 23 * 15 = 481, and sign and item have a word each, ending
// at 492.
constexpr Layout kLong{492, 64, 4, 68, 132, 136, 15, 484, 488, false};

// Stores the low byte first whatever the host's byte order: 0x00020001 becomes 01 00 02 00. The
// image must already reach at + 4 bytes.
void put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

bool put_text(std::string& b, size_t at, size_t field, const std::string& text,
              const std::string& what, std::string* error) {
  if (text.size() > field) {
    *error = "miscdata: " + what + " \"" + text + "\" is longer than its " +
             std::to_string(field) + "-byte field";
    return false;
  }
  // Replacing as many bytes as the text has keeps the image's size and so all later offsets. A
  // shorter text leaves the zeros behind it as its terminator.
  b.replace(at, text.size(), text);
  return true;
}

// Blanks are dropped before the digits are paired, so they may stand anywhere: "3 5" is the single
// byte 0x35. The output is left alone until the whole text has passed.
bool from_hex(const std::string& hex, std::string* out, std::string* error) {
  std::string digits;
  for (char c : hex) {
    if (c == ' ' || c == '\n' || c == '\t') continue;
    if (!isxdigit(static_cast<unsigned char>(c))) {
      *error = "miscdata: raw must be hexadecimal bytes, not '" + std::string(1, c) + "'";
      return false;
    }
    digits += c;
  }
  if (digits.size() % 2 != 0) {
    *error = "miscdata: raw has an odd number of hex digits";
    return false;
  }
  out->clear();
  for (size_t i = 0; i < digits.size(); i += 2) {
    // stoi cannot throw here, as each pair is known to be two hex digits.
    out->push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return true;
}

}  // namespace

bool build_miscdata(const MiscdataProfile& p, std::string* bytes, std::string* error) {
  // Raw bytes win over all other fields, which are then not even checked, and they may have any
  // length.
  if (!p.raw.empty()) return from_hex(p.raw, bytes, error);
  if (p.magic.size() != 4) {
    *error = "miscdata: magic must be four characters, such as \"ZK15\"";
    return false;
  }
  // Any magic but "ZK15" gets the short layout, unknown ones included.
  const Layout& l = p.magic == "ZK15" ? kLong : kShort;
  bytes->assign(l.size, '\0');
  // The magic's first character is its most significant byte, stored
  // little-endian: the partition holds the characters in reverse order.
  for (int i = 0; i < 4; ++i) (*bytes)[i] = p.magic[3 - i];
  if (!put_text(*bytes, l.sn1, l.sn_size, p.sn1, "sn1", error) ||
      !put_text(*bytes, l.sn2, l.sn_size, p.sn2, "sn2", error)) {
    return false;
  }
  // Only whole names count: (252 - 56) / 10 = 19 in the short layout, (484 - 136) / 15 = 23 in the
  // long one.
  const size_t held = (l.sign - l.names) / l.name_size;
  if (p.stations.size() > held) {
    *error = "miscdata: the " + p.magic + " layout holds " + std::to_string(held) +
             " station names, not " + std::to_string(p.stations.size());
    return false;
  }
  for (size_t i = 0; i < p.stations.size(); ++i) {
    if (!put_text(*bytes, l.names + i * l.name_size, l.name_size, p.stations[i],
                  "station name", error)) {
      return false;
    }
  }
  // A stated count is stored even when it disagrees with the names; -3 is written as its two's
  // complement, FD FF FF FF.
  long long count = p.has_station_count ? p.station_count : static_cast<long long>(p.stations.size());
  put32(*bytes, l.count, static_cast<uint32_t>(count));
  if (l.split_word) {
    // Each value keeps only its low 16 bits here; without the masks a large test_sign would spill
    // into item.
    put32(*bytes, l.sign, static_cast<uint32_t>((p.test_sign & 0xffff) | (p.item & 0xffff) << 16));
  } else {
    put32(*bytes, l.sign, static_cast<uint32_t>(p.test_sign));
    put32(*bytes, l.item, static_cast<uint32_t>(p.item));
  }
  return true;
}

bool ProductionRecord::attach(PhoneContext& phone, std::string* error) {
  const MiscdataProfile& p = phone.profile.section<MiscdataProfile>();
  // An earlier start may have left an image in this root, so an absent partition means removing
  // the file.
  if (!p.present) return phone.root.remove(kMiscdataPath, error);
  std::string bytes;
  if (!build_miscdata(p, &bytes, error)) return false;
  if (!phone.root.write_file(kMiscdataPath, bytes, 0644, error)) {
    *error = "miscdata: cannot write " + *error;
    return false;
  }
  return true;
}

bool ChipUid::attach(PhoneContext& phone, std::string* error) {
  const ChipUidProfile& p = phone.profile.section<ChipUidProfile>();
  state_ = &phone.state;
  newline_ = p.newline;
  // Declared before the "none" return, so the key exists even on a phone without the node.
  state_->declare("chip.uid", p.text);
  if (p.node == "none") return true;
  const std::string node = p.node == "otp_ap_efuse" ? "/class/misc/zelk_otp_ap_efuse/uid"
                                                    : "/class/misc/zelk_efuse_otp/uid";
  // The text is built at each read, so a later change of chip.uid shows at once. The callback
  // captures this, so the device must live as long as the attribute can be read.
  if (!phone.sysfs.add_attribute(node, 0444,
                                 [this] { return state_->get("chip.uid") + (newline_ ? "\n" : ""); },
                                 nullptr)) {
    *error = "chip_uid: cannot declare " + node;
    return false;
  }
  return true;
}

}  // namespace vphone
