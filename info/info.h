// The device information screens: software version and phone information
// with the production-line record, and the parsers behind them, kept apart
// from the screens so that their rules can be checked on plain bytes.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- production-line record (phase_check.cpp) -------------------------------

// The record's magic: the four characters as a 32-bit value with the first
// in the most significant byte, stored little-endian at the partition's
// start (so the bytes there are the characters in reverse order).
constexpr uint32_t phase_magic(const char (&text)[5]) {
  return static_cast<uint32_t>(static_cast<unsigned char>(text[0])) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(text[1])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(text[2])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(text[3]));
}
constexpr uint32_t kPhaseMagicZk05 = phase_magic("ZK05");
constexpr uint32_t kPhaseMagicZk09 = phase_magic("ZK09");
constexpr uint32_t kPhaseMagicZk15 = phase_magic("ZK15");

constexpr const char* kMiscdataPath = "/dev/block/platform/sdio_emmc/by-name/miscdata";
constexpr int kPhaseShortSize = 256;  // "ZK05" and "ZK09"
constexpr int kPhaseLongSize = 492;   // "ZK15"
// Station names the program keeps references to.
constexpr int kMaxStationRefs = 20;
constexpr int kSnBufferSize = 72;

// What the screen takes from the record. Names are copied out of the record
// bounded by their field and always terminated, so an unterminated name
// never reads into the next field.
struct PhaseCheck {
  bool phase_check_valid = false;
  int StationNum = 0;     // as stored: may be negative, or more than the names kept
  int stations_kept = 0;  // names taken: at most the layout holds, and 20
  int sn_length = 0;      // 24 or 64
  char sn1[kSnBufferSize] = {};
  char sn2[kSnBufferSize] = {};
  char pStationName[kMaxStationRefs][16] = {};
  uint32_t iTestSign = 0;  // bit i set: station i did not test the phone
  uint32_t iItem = 0;      // bit i set: station i failed it
};

// Reads the record from `data` (`size` bytes from the partition's start,
// fewer when the partition is shorter). Unknown magic or a record shorter
// than its layout is invalid. Logs as checkPhaseValue.
void phase_check_parse(const uint8_t* data, size_t size, PhaseCheck* out);

// Reads the record from the miscdata partition into phase_check.
void checkPhaseValue();
extern PhaseCheck phase_check;

// Station i's row text, "<name> PASS\n", "<name> FAILED\n" or
// "<name> NOT TEST\n", with its palette colour (white untested, red failed,
// green passed), as getTestsAndResult builds it.
int station_row(const PhaseCheck& record, int i, char* text, size_t size);

// ---- serial numbers and chip id (device_ids.cpp) ----------------------------

constexpr int kUidSize = 64;
// The serial numbers of phase_check, or "Invalid sn1" / "Invalid sn2".
void getSn1(char* buffer);
void getSn2(char* buffer);
// The chip id from the efuse/OTP driver's uid node, or "Invalid".
void getUid(char* buffer);
// The id in a uid node's text: what follows the first ':' and one more
// character, up to the next newline; "Invalid" when there is no ':' or no
// newline after it, or when the id does not start with a letter or digit.
void uid_from_text(const char* text, char* buffer, size_t size);

// ---- MAC addresses (mac_address.cpp) -----------------------------------------

struct MacAddress {
  uint8_t b[6];
};
constexpr const char* kBtMacPath = "/data/misc/bluedroid/btmac.txt";
constexpr const char* kBtFactoryMacPath = "/productinfo/btmac.txt";
constexpr const char* kWifiMacPath = "/data/misc/wifi/wifimac.txt";
constexpr const char* kWifiFactoryMacPath = "/productinfo/wifimac.txt";

void generate_bt_mac(MacAddress* mac);
void generate_wifi_mac(MacAddress* mac);
void read_mac_from_file(const char* path, MacAddress* mac);
void write_mac_to_file(const char* path, const MacAddress* mac);
void force_replace_file(const char* destination, const char* source);
void create_random_mac(MacAddress* mac);
unsigned long get_seed();
// "%02x:%02x:%02x:%02x:%02x:%02x" into text (room for 18 bytes).
void mac_to_text(const MacAddress* mac, char* text, size_t size);

// ---- entry functions -------------------------------------------------------

int test_version_show();
int test_phone_info_show();
