// The bench of device models (see testbed.h).
#include "testbed.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "bridge.h"
#include "device.h"
#include "display_device.h"
#include "evdev.h"
#include "log_daemon.h"
#include "modem_device.h"
#include "phone.h"
#include "sysfs.h"

namespace fs = std::filesystem;

namespace vphone {

namespace {

bool write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

// Moves the process (as root: the calling thread and the threads it starts
// later) into a mount namespace of its own whose mounts never reach the
// host's. Once per process.
bool enter_private_mounts(std::string* error) {
  // Both statics outlive the bench, so a second bench neither unshares again nor retries after a
  // failure: it gets the first attempt's reason back. An empty `why` after the steps below is what
  // counts as success.
  static int state = 0;  // 0 not tried, 1 in, -1 failed
  static std::string why;
  if (state == 0) {
    // Read before unshare: in a new user namespace the ids show as the overflow id until the maps
    // are written.
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    // Without root, only a new user namespace gives the right to mount. Its maps keep the ids as
    // they were (uid 1000 writes "1000 1000 1"), and setgroups must be denied first, since the
    // kernel otherwise refuses an unprivileged gid_map.
    if (unshare(uid == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      why = std::string("cannot enter a private mount namespace: ") + std::strerror(errno);
    } else if (uid != 0 && !(write_text("/proc/self/setgroups", "deny") &&
                             write_text("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") &&
                             write_text("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))) {
      why = "cannot map the user into its namespace";
    } else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      why = std::string("cannot make the mounts private: ") + std::strerror(errno);
    }
    state = why.empty() ? 1 : -1;
  }
  if (state < 0) *error = why;
  return state > 0;
}

}  // namespace

Testbed::Testbed(const std::string& profile_toml) {
  // A failed set_up doesn't throw, so the destructor still runs and takes down whatever was built.
  // The fallback text matters because ok() only looks at whether error_ is empty.
  if (!set_up(profile_toml) && error_.empty()) error_ = "the bench could not be set up";
}

bool Testbed::set_up(const std::string& profile_toml) {
  std::string pattern = (fs::temp_directory_path() / "vphone-testbed-XXXXXX").string();
  // mkdtemp replaces the X's in place, so `pattern` holds the real name afterwards. dir_ is set
  // only on success; while it is empty the destructor removes nothing.
  if (mkdtemp(pattern.data()) == nullptr) {
    error_ = std::string("cannot create the bench's directory: ") + std::strerror(errno);
    return false;
  }
  dir_ = pattern;
  std::error_code ec;
  fs::create_directories(dir_ + "/dev", ec);
  const std::string profile_path = dir_ + "/bench.toml";
  if (!write_text(profile_path, profile_toml) || !load_profile(profile_path, &profile_, &error_)) {
    if (error_.empty()) error_ = "cannot write " + profile_path;
    return false;
  }
  // Before any model starts a thread: a user namespace wants one thread.
  if (!enter_private_mounts(&error_)) return false;

  // These three come before the context, which dereferences them, and are made whatever sections
  // the profile has.
  log_ = std::make_unique<LogDaemon>();
  sysfs_ = std::make_unique<SysFs>();
  bridge_ = std::make_unique<BridgeServer>();
  // The path callback captures `this`, so it holds only as long as the bench stays at its address.
  PhoneContext context{profile_, state_, *sysfs_, *bridge_, *log_,
                       [this](const std::string& p) { return host_path(p); }, "",
                       PhoneRoot::of(dir_)};
  const toml::table& sections = profile_.table;
  if (sections.contains("display")) {
    display_ = std::make_unique<Display>();
    // On failure the pointer stays set, so the destructor calls detach() on a model whose attach()
    // did not succeed.
    if (!display_->attach(context, &error_)) return false;
  }
  if (sections.contains("modem")) {
    modem_ = std::make_unique<Modem>();
    if (!modem_->attach(context, &error_)) return false;
  }
  if (sections.contains("input")) {
    input_ = std::make_unique<InputDevices>();
    if (!input_->attach(context, &error_)) return false;
  }
  // Last, because the models attach while /dev is still the host's. A bind shows the same
  // directory, so nodes a model adds or removes later show at /dev too.
  return bind_dev();
}

// The bench's /dev at /dev, with the host's plain character devices and
// pseudo-terminals in it.
bool Testbed::bind_dev() {
  const std::string dev = dir_ + "/dev";
  // New terminals come from the devpts the bench's /dev/pts shows (a bound
  // ptmx device node would open the kernel's first instance instead).
  if (symlink("pts/ptmx", (dev + "/ptmx").c_str()) != 0) {
    error_ = "cannot link " + dev + "/ptmx: " + std::strerror(errno);
    return false;
  }
  for (const char* name : {"null", "zero", "full", "random", "urandom", "tty", "pts"}) {
    const std::string host = std::string("/dev/") + name;
    const std::string mine = dev + "/" + name;
    struct stat st;
    // lstat, so that a link is seen as a link and copied below instead of being bound. A node the
    // host lacks is left out without an error.
    if (lstat(host.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      char target[256];
      ssize_t n = readlink(host.c_str(), target, sizeof target - 1);
      if (n > 0) {
        target[n] = 0;
        if (symlink(target, mine.c_str()) != 0) {
          error_ = "cannot link " + mine + ": " + std::strerror(errno);
          return false;
        }
      }
      continue;
    }
    // A bind needs a mount point of the same kind: a directory for pts, an empty file for a device
    // node.
    if (S_ISDIR(st.st_mode) ? mkdir(mine.c_str(), 0755) != 0 : !write_text(mine, "")) {
      error_ = "cannot create " + mine;
      return false;
    }
    if (mount(host.c_str(), mine.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
      error_ = "cannot bind " + host + ": " + std::strerror(errno);
      return false;
    }
    // Recorded only after its mount succeeded, so a failure halfway leaves exactly the binds that
    // have to come down.
    host_binds_.push_back(mine);
  }
  // MS_REC carries the inner binds along; without it /dev/null and the others would show as the
  // empty files made above.
  if (mount(dev.c_str(), "/dev", nullptr, MS_BIND | MS_REC, nullptr) != 0) {
    error_ = "cannot bind the bench's /dev: " + std::string(std::strerror(errno));
    return false;
  }
  dev_bound_ = true;
  return true;
}

void Testbed::unbind_dev() {
  // /dev goes first, uncovering the host's, then the binds inside the bench's directory in reverse
  // order. MNT_DETACH works even while descriptors are still open there. An entry is emptied only
  // when its unmount succeeded, which the destructor checks.
  if (dev_bound_ && umount2("/dev", MNT_DETACH) == 0) dev_bound_ = false;
  for (auto it = host_binds_.rbegin(); it != host_binds_.rend(); ++it) {
    if (umount2(it->c_str(), MNT_DETACH) == 0) *it = "";
  }
}

Testbed::~Testbed() {
  // The models are detached in the reverse of their attach order while the bridge and /dev still
  // stand, and destroyed only after both are down. Any pointer may be null, after a failed set_up
  // or for a missing section.
  if (input_) input_->detach();
  if (modem_) modem_->detach();
  if (display_) display_->detach();
  if (bridge_) bridge_->stop();
  unbind_dev();
  input_.reset();
  modem_.reset();
  display_.reset();
  bridge_.reset();
  // Only once nothing of the host is mounted below it.
  bool clear = !dev_bound_;
  // If, say, the pts bind could not be unmounted, its path is still in the list and the directory
  // is left behind, because remove_all would otherwise descend into the host's own pts.
  for (const std::string& bind : host_binds_) clear = clear && bind.empty();
  std::error_code ec;
  if (!dir_.empty() && clear) fs::remove_all(dir_, ec);
}

std::string Testbed::host_path(const std::string& phone_path) const { return dir_ + phone_path; }

Screen* Testbed::screen() const { return display_ ? &display_->screen() : nullptr; }

std::vector<TextRun> read_text(const DrawSurface& surface) {
  const ScreenReader* reader = ScreenReader::builtin();
  if (reader == nullptr || surface.data == nullptr || surface.bytes_per_pixel != 4) return {};
  ScreenImage image;
  image.width = surface.width;
  image.height = surface.height;
  image.rgb.resize(static_cast<size_t>(surface.width) * surface.height * 3);
  for (int y = 0; y < surface.height; ++y) {
    // The stride is in bytes and may exceed width * 4, so each row is found from it, while the
    // output is packed at 3 bytes a pixel: with width 720, pixel (5, 2) starts at (2 * 720 + 5) *
    // 3 = 4335.
    const uint8_t* row = surface.data + static_cast<size_t>(y) * surface.stride;
    for (int x = 0; x < surface.width; ++x) {
      uint8_t* out = &image.rgb[(static_cast<size_t>(y) * surface.width + x) * 3];
      out[0] = row[x * 4];
      out[1] = row[x * 4 + 1];
      out[2] = row[x * 4 + 2];
    }
  }
  return reader->read(image);
}

}  // namespace vphone
