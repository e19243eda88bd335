/*
 * Reads the emmc and sdcard tables of a profile into their structs through a Section, which is
 * given each key's name, target and range; finish then decides whether the reader succeeds.
 */
#include "storage_profile.h"

namespace vphone {

bool read_emmc_profile(const toml::node& node, EmmcProfile* out, const std::string& file,
                       std::string* e) {
  Section s(*node.as_table(), "emmc", file, e);
  s.boolean("present", &out->present);
  // 2^40 sectors of 512 bytes are 512 TiB.
  s.long_integer("sectors", &out->sectors, 0, 1LL << 40);
  s.boolean("size_readable", &out->size_readable);
  return s.finish();
}

bool read_sdcard_profile(const toml::node& node, SdcardProfile* out, const std::string& file,
                         std::string* e) {
  const toml::table& table = *node.as_table();
  Section s(table, "sdcard", file, e);
  SdcardProfile& d = *out;
  s.boolean("present", &d.present);
  // At most 2 TiB: the card's image is a sparse file of that length.
  s.long_integer("sectors", &d.sectors, 0, 1LL << 32);
  s.string("filesystem", &d.filesystem);
  s.boolean("write_protect", &d.write_protect);
  s.boolean("full", &d.full);
  s.boolean("size_readable", &d.size_readable);
  if (!s.finish()) return false;
  // The default "vfat" passes this test, so with a default-built struct a failing value came from
  // the table and get finds its node.
  if (d.filesystem != "vfat" && d.filesystem != "none") {
    return s.fail(*table.get("filesystem"), "filesystem", "must be \"vfat\" or \"none\"");
  }
  return true;
}

}  // namespace vphone
