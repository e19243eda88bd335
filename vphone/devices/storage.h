// The phone's block storage: the internal eMMC (/sys/block/mmcblk0), the
// SD card slot (/sys/block/mmcblk1 with its partition node
// /dev/block/mmcblk1p1) and the mounts of the card.
//
// Mimics the MMC block driver's attributes and what mount(2) answers for
// the card. Faithful: `size` is the device's length in 512-byte sectors as
// decimal text with a newline, read afresh at each open; the card's
// directory and partition node appear when a card is inserted and vanish
// when it is pulled, while an open descriptor stays usable; the partition
// is an image file of the card's length (sparse), formatted with a FAT
// boot sector or left blank, write-protected cards open read-only only
// (EACCES on a read-write open); mount answers ENOENT without a card,
// EINVAL for a type other than vfat or an unformatted card, EBUSY for a
// mount point already in use, ENOENT for a missing mount point.
// Simplified: a mount does not show the card's files at the mount point,
// which stays the phone's directory (the program's own mount and the
// shell's `mount` both reach vphone's mount service, which records and
// answers them); there is no partition table, no /dev/block/mmcblk0, no
// uevents.
//
// State keys: emmc.size and sdcard.size (the text the size attributes
// show), sdcard.present (0/1, the card in the slot), storage.mounted (the
// mount points the card is mounted on, blank-separated; shown, not for
// setting).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "device.h"
#include "storage_profile.h"
#include "unix_socket.h"

namespace vphone {



// One mount request as the service receives it (mount_wire.h).
struct MountRequest {
  std::string source, target, type;
  unsigned long flags = 0;
  std::string data;
};
// False for bytes that are not five NUL-ended fields with decimal flags.
bool parse_mount_request(const std::string& bytes, MountRequest* out);

class BlockStorage : public Device {
 public:
  BlockStorage() = default;
  ~BlockStorage() override;
  bool attach(PhoneContext& phone, std::string* error) override;
  void on_boot() override;
  void detach() override;

  // The answer to one mount request (also logged and recorded).
  int mount(const MountRequest& request);

 private:
  bool insert_card(std::string* error);
  void remove_card();
  bool card_formatted() const;
  void serve(int listen_fd);
  void answer(int fd);
  void set_mounted(const std::string& value);

  StateTree* state_ = nullptr;
  SysFs* sysfs_ = nullptr;
  LogDaemon* log_ = nullptr;
  PhoneRoot root_;
  SdcardProfile card_;
  int watch_id_ = 0;
  std::mutex mutex_;  // the card's insertion and its mounts
  bool card_in_ = false;
  std::string mounted_;  // mount points, blank-separated
  std::unique_ptr<Waker> waker_;
  std::thread server_;
};

}  // namespace vphone
