// The phone's block storage and the mount service (see storage.h).
#include "storage.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "log_daemon.h"
#include "mount_wire.h"
#include "sysfs.h"
#include "unix_socket.h"

namespace fs = std::filesystem;

namespace vphone {

namespace {

constexpr int kInfo = 4;  // ANDROID_LOG_INFO
constexpr const char* kCardDir = "/block/mmcblk1";
constexpr const char* kEmmcDir = "/block/mmcblk0";
// Serves both as the path of the card's image under the phone's root and as the only source
// mount() accepts.
constexpr const char* kPartition = "/dev/block/mmcblk1p1";

// A FAT32 boot sector as a formatting tool leaves it: the jump, the OEM
// name, the file system type at offset 82 and the signature at 510.
void write_boot_sector(int fd) {
  // The bytes not set here are 0. The texts are copied by length, without their terminating NUL,
  // because the fields have fixed widths.
  unsigned char sector[512] = {0xEB, 0x58, 0x90};
  std::memcpy(sector + 3, "VPHONE  ", 8);
  // Little-endian: 0x00 followed by 0x02 is 0x0200, which is 512.
  sector[11] = 0x00;  // 512 bytes per sector
  sector[12] = 0x02;
  sector[13] = 64;    // sectors per cluster
  sector[14] = 32;    // reserved sectors
  sector[16] = 2;     // FATs
  sector[21] = 0xF8;  // fixed medium
  std::memcpy(sector + 71, "VPHONE CARD", 11);
  std::memcpy(sector + 82, "FAT32   ", 8);
  sector[510] = 0x55;
  sector[511] = 0xAA;
  ssize_t n = pwrite(fd, sector, sizeof sector, 0);
  (void)n;  // an unwritable image simply reads as unformatted
}

std::string errno_text(int error) { return error ? strerror(error) : "ok"; }

}  // namespace

// A request is exactly five fields, each ended by a NUL: source, target, type, flags and data.
// Flags of "0" and empty data thus end the request with the bytes '0', NUL, NUL. *out is written
// only once everything has passed.
bool parse_mount_request(const std::string& bytes, MountRequest* out) {
  if (bytes.size() > kMountRequestMax) return false;
  std::string fields[5];
  size_t at = 0;
  for (std::string& field : fields) {
    size_t end = bytes.find('\0', at);
    if (end == std::string::npos) return false;
    field = bytes.substr(at, end - at);
    at = end + 1;
  }
  // Bytes after the fifth NUL make the request invalid.
  if (at != bytes.size()) return false;
  const std::string& flags = fields[3];
  // strtoull alone would accept spaces and a sign, and would wrap "-1" to the largest value.
  // Twenty digits is the length of 18446744073709551615, the largest 64-bit number.
  if (flags.empty() || flags.size() > 20 || flags.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  errno = 0;
  unsigned long long value = std::strtoull(flags.c_str(), nullptr, 10);
  // Twenty digits can still be too many: 99999999999999999999 ends here. errno is cleared
  // beforehand because strtoull does not reset it on success.
  if (errno == ERANGE) return false;
  out->source = fields[0];
  out->target = fields[1];
  out->type = fields[2];
  out->flags = static_cast<unsigned long>(value);
  out->data = fields[4];
  return true;
}

BlockStorage::~BlockStorage() { detach(); }

// Lays out the disks and state keys first and starts the mount service last, so the first request
// already finds the card in place.
bool BlockStorage::attach(PhoneContext& phone, std::string* error) {
  state_ = &phone.state;
  sysfs_ = &phone.sysfs;
  log_ = &phone.log;
  root_ = phone.root;
  card_ = phone.profile.section<SdcardProfile>();
  const EmmcProfile& emmc = phone.profile.section<EmmcProfile>();

  if (emmc.present) {
    // The attribute's text as the driver shows it: a number of sectors, or
    // whatever a broken driver leaves there.
    state_->declare_default("emmc.size", std::to_string(emmc.sectors), KeyType::text());
    SysFs::Show show;
    // The text is fetched when the attribute is shown, so a later change of emmc.size is visible.
    if (emmc.size_readable) show = [this] { return state_->get("emmc.size") + "\n"; };
    if (!sysfs_->add_attribute(std::string(kEmmcDir) + "/size", 0444, show, nullptr) ||
        !sysfs_->add_value(std::string(kEmmcDir) + "/removable", 0444, "0\n")) {
      *error = "storage: cannot declare " + std::string(kEmmcDir);
      return false;
    }
  }

  for (const char* dir : {kCardMountPoint, "/dev/block"}) {
    int fd = root_.open_dir(dir, true, error);
    if (fd < 0) return false;
    close(fd);
  }
  // An image left by an earlier run must go, or a phone without a card would still have its
  // partition.
  if (!root_.remove(kPartition, error)) return false;
  // As emmc.size: the size attribute's text.
  state_->declare_default("sdcard.size", std::to_string(card_.sectors), KeyType::text());
  state_->declare_default("sdcard.present", card_.present ? "1" : "0", KeyType::flag());
  state_->declare("storage.mounted", "", KeyType::text().output());
  if (state_->get("sdcard.present") == "1" && !insert_card(error)) return false;
  // The card present at start was inserted above, where an error fails attach(). Later changes
  // have no caller to report to, so their errors go to the log. A value other than "1" pulls the
  // card.
  watch_id_ = state_->watch("sdcard.present", [this](const std::string&, const std::string& value) {
    std::string e;
    if (value == "1") {
      if (!insert_card(&e)) log_->add(6, "vphone", "sdcard: " + e + "\n");
    } else {
      remove_card();
    }
  });

  waker_ = std::make_unique<Waker>();
  int fd = root_.bind_socket(kMountSocketPath, SOCK_STREAM, 0666, error);
  // The descriptor is closed here on failure because only serve() would otherwise close it.
  if (fd < 0 || !waker_->ok()) {
    if (fd >= 0) close(fd);
    *error = "storage: mount service: " + *error;
    return false;
  }
  server_ = std::thread([this, fd] { serve(fd); });
  return true;
}

// Each insertion lays a new image, so nothing written to a card survives pulling it. Inserting a
// card that is already in changes nothing. After a failure card_in_ is still false, so a later
// insertion tries again from the start.
bool BlockStorage::insert_card(std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (card_in_) return true;
  std::string why;
  int fd = root_.remove(kPartition, &why) ? root_.open_file(kPartition, O_RDWR | O_CREAT | O_EXCL, 0644, &why) : -1;
  // ftruncate sizes the image without writing it: 1000 sectors give 512000 bytes that read as
  // zeros.
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(card_.sectors) * 512) != 0) {
    *error = "cannot lay the card's image: " + (fd < 0 ? why : std::string(strerror(errno)));
    if (fd >= 0) close(fd);
    return false;
  }
  // With another file system the image stays all zeros, so card_formatted() is false and mount()
  // answers EINVAL.
  if (card_.filesystem == "vfat") write_boot_sector(fd);
  // Done after the boot sector is written; unlike the mode given at creation, this one is not
  // narrowed by the umask.
  fchmod(fd, card_.write_protect ? 0444 : 0644);
  close(fd);
  SysFs::Show show;
  if (card_.size_readable) show = [this] { return state_->get("sdcard.size") + "\n"; };
  if (!sysfs_->add_attribute(std::string(kCardDir) + "/size", 0444, show, nullptr) ||
      !sysfs_->add_value(std::string(kCardDir) + "/removable", 0444, "1\n") ||
      !sysfs_->add_value(std::string(kCardDir) + "/ro", 0444, card_.write_protect ? "1\n" : "0\n") ||
      !sysfs_->add_directory(std::string(kCardDir) + "/mmcblk1p1")) {
    *error = "cannot declare " + std::string(kCardDir);
    return false;
  }
  card_in_ = true;
  return true;
}

// Takes away the sysfs entries, the image and the mounts together under the lock, so mount() sees
// the card either whole or gone. The state key is written after the lock is released.
void BlockStorage::remove_card() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!card_in_) return;
    card_in_ = false;
    sysfs_->remove(kCardDir);
    root_.remove(kPartition, nullptr);
    mounted_.clear();
  }
  // A pulled card takes its mounts with it, as the kernel's lazy unmount
  // after a removal does.
  set_mounted("");
}

// Setting only on a change keeps repeated values out of the key's history.
void BlockStorage::set_mounted(const std::string& value) {
  if (state_->get("storage.mounted") != value) state_->set("storage.mounted", value, nullptr);
}

// Looks at the image as it is now, so what the phone has written to it counts. An image shorter
// than one sector is unformatted. FAT32 keeps its type text at offset 82, FAT12 and FAT16 at 54.
// O_NONBLOCK keeps the open from hanging if the path has become a FIFO.
bool BlockStorage::card_formatted() const {
  int fd = root_.open_file(kPartition, O_RDONLY | O_NONBLOCK, 0, nullptr);
  if (fd < 0) return false;
  unsigned char sector[512] = {0};
  bool ok = pread(fd, sector, sizeof sector, 0) == static_cast<ssize_t>(sizeof sector) &&
            sector[510] == 0x55 && sector[511] == 0xAA &&
            (std::memcmp(sector + 82, "FAT", 3) == 0 || std::memcmp(sector + 54, "FAT", 3) == 0);
  close(fd);
  return ok;
}

// Returns 0 or a positive errno. No kernel mount takes place: success only adds the target to
// mounted_, and the flags and data have no effect. The order of the checks decides the answer: a
// foreign source gives EPERM even when no card is in.
int BlockStorage::mount(const MountRequest& r) {
  int result = 0;
  std::string mounted;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Paths come from the phone: only clean absolute paths are looked at
    // in the state directory.
    bool clean = !r.target.empty() && r.target[0] == '/' &&
                 r.target.find("/..") == std::string::npos && r.source.find("/..") == std::string::npos;
    struct stat st {};
    if (!clean) {
      result = EINVAL;
    } else if (r.source != kPartition) {
      // Nothing else on this phone can be mounted from its program.
      result = EPERM;
    } else if (!card_in_) {
      result = ENOENT;
    } else if (!root_.stat(r.target, &st) || !S_ISDIR(st.st_mode)) {
      result = ENOENT;
    } else if (r.type != "vfat" || !card_formatted()) {
      result = EINVAL;
    } else if ((" " + mounted_ + " ").find(" " + r.target + " ") != std::string::npos) {
      // The spaces put around both strings make this a match of whole names: with /mnt/sdcard2
      // mounted, /mnt/sdcard is not busy.
      result = EBUSY;
    } else {
      mounted_ += (mounted_.empty() ? "" : " ") + r.target;
    }
    // Copied under the lock, so the log and the state tree can be written without holding it.
    mounted = mounted_;
  }
  log_->add(kInfo, "vphone", "mount " + r.source + " on " + r.target + " type " + r.type + ": " +
                                 errno_text(result) + "\n");
  set_mounted(mounted);
  return result;
}

void BlockStorage::on_boot() {
  // A restart of the program is a reboot: nothing stays mounted.
  {
    std::lock_guard<std::mutex> lock(mutex_);
    mounted_.clear();
  }
  // state_ is null until attach() has run.
  if (state_) set_mounted("");
}

// Owns listen_fd and closes it on the way out. Requests are answered one at a time on this thread,
// so a slow client makes the next one wait.
void BlockStorage::serve(int listen_fd) {
  for (;;) {
    pollfd p[2] = {{listen_fd, POLLIN, 0}, {waker_->fd(), POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Checked before accepting, so a stop is not delayed by waiting clients.
    if (p[1].revents) break;
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    answer(fd);
    close(fd);
  }
  close(listen_fd);
}

// Reads one request (for at most 2 s) and answers it.
void BlockStorage::answer(int fd) {
  std::string bytes;
  char buf[4096];
  bool complete = false;
  // Only end of file completes a request, so the client must shut down its sending side before it
  // waits for the answer. Silence, a read error or too many bytes leave complete false.
  while (bytes.size() <= kMountRequestMax) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (n == 0) {
      complete = true;
      break;
    }
    bytes.append(buf, static_cast<size_t>(n));
  }
  MountRequest request;
  // An incomplete or malformed request gets EINVAL without reaching mount(), so it leaves no log
  // line.
  int result = complete && parse_mount_request(bytes, &request) ? mount(request) : EINVAL;
  std::string reply = std::to_string(result) + "\n";
  ssize_t n = send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
  (void)n;  // a client that left does not hear the answer
}

// The watch goes first, since its callback uses this object. waker_ is freed only after the join,
// because serve() polls it until it returns. Each step checks for something to undo, so this also
// works after a failed attach() and when called twice.
void BlockStorage::detach() {
  if (state_ && watch_id_) state_->unwatch(watch_id_);
  watch_id_ = 0;
  if (waker_) waker_->wake();
  if (server_.joinable()) server_.join();
  waker_.reset();
}

}  // namespace vphone
