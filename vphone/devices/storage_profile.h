// The block storage's profile sections: the internal eMMC ([emmc]) and the
// SD card slot ([sdcard]); see the block storage section of vphone/README.md.
#pragma once

#include <string>

#include "section.h"

namespace vphone {

struct EmmcProfile {
  bool present = true;
  long long sectors = 15269888;  // 7.28 GiB
  bool size_readable = true;     // false: the size attribute cannot be opened
};

// The mount point the card's test uses; the directory exists on every
// phone, card or not.
inline constexpr const char* kCardMountPoint = "/storage/sdcard0";

struct SdcardProfile {
  bool present = true;              // a card in the slot at power-on
  long long sectors = 31116288;     // 14.8 GiB
  std::string filesystem = "vfat";  // "vfat" or "none" (never formatted)
  bool write_protect = false;       // the partition opens read-only only
  // No free block on the card: the program's writes under its mount point
  // past a file's end fail with ENOSPC (preload/full_partition.h).
  bool full = false;
  bool size_readable = true;
};

// Read [emmc] and [sdcard] into `out`; the message names the file, line
// and key.
bool read_emmc_profile(const toml::node& node, EmmcProfile* out, const std::string& file,
                       std::string* error);
bool read_sdcard_profile(const toml::node& node, SdcardProfile* out, const std::string& file,
                         std::string* error);

}  // namespace vphone
