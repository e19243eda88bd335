// The camera flash (see flash.h).
#include "flash_device.h"

#include <cerrno>

#include "camera_profile.h"
#include "sysfs.h"

namespace vphone {

namespace {

constexpr const char* kPrimary = "/class/misc/zelk_flash/test";
constexpr const char* kFallback = "/devices/virtual/flash_test/flash_test/flash_value";
// These are numeric values, not characters: writing "0x30" or "48" lights the primary flash, while
// writing "0" parses as 0 and is refused there.
constexpr unsigned long kPrimaryOn = 0x30, kPrimaryOff = 0x31;
constexpr unsigned long kFallbackOn = 0x02, kFallbackOff = 0x00;

}  // namespace

bool parse_sysfs_number(const std::string& bytes, unsigned long* out) {
  std::string text = bytes;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  // The length limit stands in for an overflow check in the loop: 18 characters hold at most "0x"
  // and 16 hex digits, or 18 decimal digits, and both fit a 64-bit unsigned long. A lone newline
  // is empty by now and is refused.
  if (text.empty() || text.size() > 18) return false;
  int base = 10;
  size_t start = 0;
  // The size tests keep "0" decimal and send a bare "0x" to the octal branch, where 'x' fails as a
  // digit. "010" gives 8.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    start = 2;
  } else if (text.size() > 1 && text[0] == '0') {
    base = 8;
    start = 1;
  }
  unsigned long value = 0;
  for (size_t i = start; i < text.size(); ++i) {
    char c = text[i];
    // 99 exceeds every base, so one comparison refuses both foreign characters and digits too
    // large for the base, such as the 8 in "08".
    int digit = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : 99;
    if (digit >= base) return false;
    value = value * static_cast<unsigned long>(base) + static_cast<unsigned long>(digit);
  }
  *out = value;
  return true;
}

bool Flash::attach(PhoneContext& phone, std::string* error) {
  const std::string& control = phone.profile.section<FlashProfile>().control;
  state_ = &phone.state;
  // Leaves `present_` false, so on_boot() does not touch the undeclared flash.on.
  if (control == "none") return true;
  present_ = true;
  state_->declare("flash.on", "0", KeyType::flag().output());
  auto show = [this] { return state_->get("flash.on") + "\n"; };
  bool ok;
  if (control == "fallback") {
    ok = phone.sysfs.add_attribute(kFallback, 0664, show, [this](const std::string& b) {
      return store(b, kFallbackOn, kFallbackOff);
    });
  } else if (control == "refusing") {
    ok = phone.sysfs.add_attribute(kPrimary, 0664, show, [](const std::string&) { return -EIO; });
  } else {
    ok = phone.sysfs.add_attribute(kPrimary, 0664, show, [this](const std::string& b) {
      return store(b, kPrimaryOn, kPrimaryOff);
    });
  }
  if (!ok) *error = "flash: cannot declare its control attribute";
  return ok;
}

void Flash::on_boot() {
  // The flash driver switches the LED off when its user goes away.
  if (present_ && state_->get("flash.on") != "0") state_->set("flash.on", "0", nullptr);
}

// Success returns the full length, newline included: "0x31\n" gives 5. A refused value leaves
// flash.on unchanged.
int Flash::store(const std::string& bytes, unsigned long on, unsigned long off) {
  unsigned long value = 0;
  if (!parse_sysfs_number(bytes, &value) || (value != on && value != off)) return -EINVAL;
  state_->set("flash.on", value == on ? "1" : "0", nullptr);
  return static_cast<int>(bytes.size());
}

}  // namespace vphone
