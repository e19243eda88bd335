// The debug bridge's wire format: every message is a 24-byte header of six
// little-endian 32-bit words (command, two arguments, payload length,
// payload checksum, command XOR 0xffffffff) followed by the payload.
//
// MessageReader cuts a byte stream from a client into messages and refuses
// what a hostile client may send: a header whose magic word does not match
// its command, a payload longer than the limit in force (our own limit
// until the handshake, then the one both sides agreed on), or, while the
// protocol version asks for it, a payload whose checksum (the sum of its
// bytes) is wrong. A refused stream stays refused: the connection is done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vphone::adb {

constexpr uint32_t command_word(const char (&name)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(name[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(name[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(name[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(name[3])) << 24;
}

inline constexpr uint32_t kCnxn = command_word("CNXN");
inline constexpr uint32_t kAuth = command_word("AUTH");
inline constexpr uint32_t kOpen = command_word("OPEN");
inline constexpr uint32_t kOkay = command_word("OKAY");
inline constexpr uint32_t kWrte = command_word("WRTE");
inline constexpr uint32_t kClse = command_word("CLSE");
inline constexpr uint32_t kSync = command_word("SYNC");
inline constexpr uint32_t kStls = command_word("STLS");

// Protocol versions: the first one checks payload checksums, the second
// leaves them out.
inline constexpr uint32_t kVersionMin = 0x01000000;
inline constexpr uint32_t kVersionSkipChecksum = 0x01000001;

// AUTH's first argument.
inline constexpr uint32_t kAuthToken = 1;
inline constexpr uint32_t kAuthSignature = 2;
inline constexpr uint32_t kAuthPublicKey = 3;

// The largest payload this side takes or sends.
inline constexpr uint32_t kMaxPayload = 256 * 1024;
inline constexpr size_t kHeaderSize = 24;

struct Message {
  uint32_t command = 0;
  uint32_t arg0 = 0;
  uint32_t arg1 = 0;
  std::string payload;
};

uint32_t payload_checksum(std::string_view payload);
// Header and payload; the checksum is always filled in (a peer that skips
// checksums ignores it).
std::string encode_message(uint32_t command, uint32_t arg0, uint32_t arg1, std::string_view payload);
// "CNXN", or the word in hex when it is no command name.
std::string command_name(uint32_t command);

class MessageReader {
 public:
  // Adds bytes from the client.
  void feed(const char* data, size_t size);
  // The next whole message: 1 with one in *out, 0 when more bytes are
  // needed, -1 when the stream broke a rule (*error says which).
  int next(Message* out, std::string* error);

  void set_max_payload(uint32_t max) { max_payload_ = max; }
  void set_check_checksum(bool check) { check_checksum_ = check; }

 private:
  std::string buffer_;
  size_t start_ = 0;
  uint32_t max_payload_ = kMaxPayload;
  bool check_checksum_ = true;
  bool broken_ = false;
  std::string broken_why_;
};

}  // namespace vphone::adb
