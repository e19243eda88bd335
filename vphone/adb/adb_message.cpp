/*
 * Builds wire messages and cuts a received byte stream back into them. Fed bytes collect in one
 * buffer, and a start offset marks how much of it has been handed out, so taking a message need
 * not move the rest. The reader tests the header before it waits for the payload, and the first
 * broken rule puts it in a state it does not leave.
 */
#include "adb_message.h"

#include <cstdio>
#include <cstring>

namespace vphone::adb {

namespace {

void put_word(std::string* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

uint32_t get_word(const char* p) {
  const auto* u = reinterpret_cast<const uint8_t*>(p);
  return static_cast<uint32_t>(u[0]) | static_cast<uint32_t>(u[1]) << 8 |
         static_cast<uint32_t>(u[2]) << 16 | static_cast<uint32_t>(u[3]) << 24;
}

}  // namespace

uint32_t payload_checksum(std::string_view payload) {
  uint32_t sum = 0;
  // The cast keeps bytes above 0x7f positive where char is signed; "abc" sums to 97 + 98 + 99 =
  // 294.
  for (char c : payload) sum += static_cast<uint8_t>(c);
  return sum;
}

std::string encode_message(uint32_t command, uint32_t arg0, uint32_t arg1, std::string_view payload) {
  std::string out;
  out.reserve(kHeaderSize + payload.size());
  put_word(&out, command);
  put_word(&out, arg0);
  put_word(&out, arg1);
  put_word(&out, static_cast<uint32_t>(payload.size()));
  put_word(&out, payload_checksum(payload));
  put_word(&out, command ^ 0xffffffffu);
  out.append(payload);
  return out;
}

std::string command_name(uint32_t command) {
  char name[5];
  bool printable = true;
  for (int i = 0; i < 4; ++i) {
    name[i] = static_cast<char>((command >> (8 * i)) & 0xff);
    if (name[i] < 'A' || name[i] > 'Z') printable = false;
  }
  name[4] = '\0';
  if (printable) return name;
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08x", command);
  return hex;
}

void MessageReader::feed(const char* data, size_t size) {
  if (broken_) return;
  // Drop what has been consumed before the buffer grows again.
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    // Waiting until at least half the buffer is consumed means the tail moved is never longer than
    // the part dropped.
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(data, size);
}

int MessageReader::next(Message* out, std::string* error) {
  if (broken_) {
    *error = broken_why_;
    return -1;
  }
  size_t have = buffer_.size() - start_;
  if (have < kHeaderSize) return 0;
  const char* h = buffer_.data() + start_;
  uint32_t command = get_word(h);
  uint32_t length = get_word(h + 12);
  uint32_t check = get_word(h + 16);
  uint32_t magic = get_word(h + 20);
  // Keeps the reason so that later calls return the same error, and frees the stream of bytes
  // nobody will read.
  auto refuse = [&](const std::string& why) {
    broken_ = true;
    broken_why_ = why;
    buffer_.clear();
    start_ = 0;
    *error = why;
    return -1;
  };
  if (magic != (command ^ 0xffffffffu)) {
    return refuse("message " + command_name(command) + " has a bad magic word");
  }
  // Must come before the wait for more bytes, or the caller would go on buffering a payload that
  // is going to be refused.
  if (length > max_payload_) {
    return refuse("message " + command_name(command) + " announces " + std::to_string(length) +
                  " payload bytes, more than the " + std::to_string(max_payload_) + " agreed");
  }
  // The offset has not moved, so the next call reads this same header again.
  if (have < kHeaderSize + length) return 0;
  std::string_view payload(h + kHeaderSize, length);
  if (check_checksum_ && payload_checksum(payload) != check) {
    return refuse("message " + command_name(command) + " has a wrong payload checksum");
  }
  out->command = command;
  out->arg0 = get_word(h + 4);
  out->arg1 = get_word(h + 8);
  // Copied out before the buffer is cleared below, because the view points into it.
  out->payload.assign(payload);
  start_ += kHeaderSize + length;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  return 1;
}

}  // namespace vphone::adb
