#include "phone.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "bridge.h"
#include "device.h"
#include "full_partition.h"
#include "partitions_profile.h"
#include "log_daemon.h"
#include "property_service.h"
#include "sandbox.h"
#include "storage_profile.h"
#include "sysfs.h"

namespace fs = std::filesystem;

namespace vphone {

namespace {

constexpr int kInfo = 4;   // ANDROID_LOG_INFO
constexpr int kError = 6;  // ANDROID_LOG_ERROR

// The phone's directories in its state directory.
const char* const kLayout[] = {
    "/system", "/system/bin", "/system/lib", "/system/lib/hw", "/system/etc",
    "/data", "/data/misc", "/productinfo", "/cache", "/storage", "/sdcard",
    "/dev", "/dev/socket", "/sys", "/proc",
};

std::string self_dir() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = '\0';
  return fs::path(buf).parent_path().string();
}

// Lays the built hardware modules (build/bin/hw/*.so, trusted host files)
// into the phone's module directory.
bool install_modules(const PhoneRoot& root, const std::string& from_dir, const std::string& to_dir,
                     std::string* error) {
  std::error_code ec;
  if (!fs::is_directory(from_dir, ec)) return true;
  for (const auto& entry : fs::directory_iterator(from_dir, ec)) {
    if (entry.path().extension() != ".so") continue;
    std::string to = to_dir + "/" + entry.path().filename().string();
    if (!root.install(entry.path().string(), to, 0755, error)) return false;
  }
  return true;
}

// A FUSE mount left on the state directory's sys/ by a vphone that died
// must be detached before the directory is used or removed.
void detach_stale_mount(const std::string& path) {
  if (umount2(path.c_str(), MNT_DETACH) == 0 || errno == EINVAL || errno == ENOENT) return;
  if (errno == EPERM) {
    pid_t pid = fork();
    if (pid == 0) {
      int devnull = open("/dev/null", O_WRONLY);
      if (devnull >= 0) {
        dup2(devnull, 1);
        dup2(devnull, 2);
      }
      execlp("fusermount3", "fusermount3", "-u", "-z", path.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid > 0) waitpid(pid, nullptr, 0);
  }
}

}  // namespace

Phone::Phone(Profile profile, PhoneOptions options)
    : profile_(std::move(profile)), options_(std::move(options)) {
  if (options_.bin_dir.empty()) options_.bin_dir = self_dir();
  target_bin_dir_ = options_.arm_bin_dir.empty() ? options_.bin_dir : options_.arm_bin_dir;
  if (options_.program.empty()) options_.program = target_bin_dir_ + "/factorytest";
  log_ = std::make_unique<LogDaemon>();
  properties_ = std::make_unique<PropertyService>(profile_.properties);
  sysfs_ = std::make_unique<SysFs>();
  bridge_ = std::make_unique<BridgeServer>();
  sandbox_ = std::make_unique<Sandbox>();
  // The supervisor sleeps until there is something to do; the program's
  // end is one such thing.
  sandbox_->on_exit([this] {
    std::lock_guard<std::mutex> lock(mutex_);
    changed_.notify_all();
  });
  for (const auto& [key, value] : profile_.state) state_.declare(key, value);
}

Phone::~Phone() { stop(); }

std::string Phone::host_path(const std::string& phone_path) const {
  return options_.state_dir + phone_path;
}

// /proc/version as the profile has it. An unreadable one is a socket node:
// bound into the sandbox like the file would be, it cannot be opened as a
// file (ENXIO), which is how a procfs entry that refuses its readers looks
// to the program. Permission bits would not do: the sandbox's root may read
// any file of the state directory.
bool Phone::write_proc_version(std::string* error) {
  if (!root_.remove("/proc/version", error)) return false;
  if (profile_.proc_version_readable) {
    return root_.write_file("/proc/version", profile_.proc_version, 0444, error);
  }
  int fd = root_.bind_socket("/proc/version", SOCK_DGRAM, 0444, error);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool Phone::prepare(std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (prepared_) return true;
  if (options_.state_dir.empty()) {
    *error = "no state directory given";
    return false;
  }
  std::error_code ec;
  fs::create_directories(options_.state_dir, ec);
  options_.state_dir = fs::canonical(options_.state_dir, ec).string();
  if (ec) {
    *error = "cannot use state directory: " + ec.message();
    return false;
  }
  if (!root_.open(options_.state_dir, error)) return false;
  detach_stale_mount(host_path("/sys"));
  if (options_.fresh && !root_.clear_dir("/", error)) return false;
  for (const char* dir : kLayout) {
    int fd = root_.open_dir(dir, true, error);
    if (fd < 0) return false;
    close(fd);
  }
  if (!root_.write_file("/proc/cmdline", profile_.cmdline, 0444, error) ||
      !write_proc_version(error)) {
    return false;
  }
  // /system is the system image: laid anew at every start. The other
  // seeded files are the phone's own once written, and stay.
  for (const SeedFile& seed : profile_.files) {
    bool system_file = seed.path.rfind("/system/", 0) == 0;
    if (!system_file && root_.stat(seed.path)) continue;
    if (!root_.write_file(seed.path, seed.content, seed.mode, error)) return false;
  }
  prepared_ = true;
  return true;
}

bool Phone::start(std::string* error) {
  if (!prepare(error)) return false;
  std::unique_lock<std::mutex> lock(mutex_);
  if (started_) return true;
  lock.unlock();

  if (!log_->start(root_, "/dev/socket", error)) return false;
  properties_->on_power([this](const std::string& value) { on_power_request(value); });
  if (!properties_->start(root_, "/dev/socket", error)) return false;
  if (!sysfs_->mount(host_path("/sys"), error)) return false;

  // The hardware modules built for the phone (build/bin/hw/<id>.default.so)
  // go into its module directory before the models attach, so that a model
  // whose profile leaves its module out can take it away again.
  if (!install_modules(root_, target_bin_dir_ + "/hw", "/system/lib/hw", error)) {
    return false;
  }

  // What the phone's sandbox runs: the program, its tools and the preload.
  std::string program_name = fs::path(options_.program).filename().string();
  program_phone_path_ = "/system/bin/" + program_name;
  if (!root_.install(options_.program, program_phone_path_, 0755, error)) return false;
  // The phone's own tools that vphone stands in for.
  for (const char* tool : {"logcat", "mount", "sync", "getprop", "setprop", "screencap"}) {
    std::string built = options_.bin_dir + "/" + tool;
    if (fs::exists(built) &&
        !root_.install(built, std::string("/system/bin/") + tool, 0755, error)) {
      return false;
    }
  }
  std::string preload = target_bin_dir_ + "/libvphone-preload.so";
  has_preload_ = fs::exists(preload);
  if (has_preload_ &&
      !root_.install(preload, "/system/lib/libvphone-preload.so", 0755, error)) {
    return false;
  }

  // The models attach while bubblewrap lays the sandbox out: what they make
  // is in directories the sandbox binds whole (dev/, the sys mount, the
  // partitions), so it is there inside as it is made, and the program runs
  // only once every model is attached (the sandbox waits for this thread
  // before it lets the program go).
  devices_ = make_devices(profile_);
  bool attached = true;
  std::string attach_error;
  std::thread attacher([this, &attached, &attach_error] {
    PhoneContext context{profile_, state_, *sysfs_, *bridge_, *log_,
                         [this](const std::string& p) { return host_path(p); }, target_bin_dir_,
                         root_};
    for (auto& device : devices_) {
      if (!device->attach(context, &attach_error)) {
        attached = false;
        return;
      }
    }
  });
  auto wait_attached = [&](std::string* why) {
    attacher.join();
    if (!attached) *why = attach_error;
    return attached;
  };

  lock.lock();
  started_ = true;
  stopping_ = false;
  lock.unlock();
  const bool ok = start_program(error, wait_attached);
  if (attacher.joinable()) attacher.join();
  if (!attached) {
    // A model that cannot attach leaves the phone unstarted (the sandbox
    // has been ended), as when the models attached before it.
    *error = attach_error;
    lock.lock();
    started_ = false;
    lock.unlock();
    return false;
  }
  if (!ok) return false;
  supervisor_ = std::thread([this] { supervise(); });
  return true;
}

std::vector<std::pair<std::string, std::string>> Phone::program_environment() const {
  std::vector<std::pair<std::string, std::string>> env = {
      {"PATH", "/system/bin:/system/xbin:/usr/bin:/bin"},
      {"ANDROID_ROOT", "/system"},
      {"ANDROID_DATA", "/data"},
      {"HOME", "/data"}};
  // The storage variables init exports on the phone.
  if (!profile_.section<StorageProfile>().external_storage.empty()) {
    env.emplace_back("EXTERNAL_STORAGE", profile_.section<StorageProfile>().external_storage);
  }
  if (!profile_.section<StorageProfile>().secondary_storage.empty()) {
    env.emplace_back("SECONDARY_STORAGE", profile_.section<StorageProfile>().secondary_storage);
  }
  return env;
}

bool Phone::start_program(std::string* error, const std::function<bool(std::string*)>& before_models) {
  SandboxSetup setup;
  setup.root = root_;
  setup.program = program_phone_path_;
  setup.args = options_.program_args;
  setup.env = program_environment();
  if (!options_.arm_bin_dir.empty()) {
    // qemu-arm runs the program with the cross toolchain's libraries (the
    // host's /usr is in the sandbox) and hands the preload to the ARM
    // loader only: in qemu's own environment it would be a library of the
    // wrong processor.
    setup.emulator = {"qemu-arm", "-L", "/usr/arm-linux-gnueabihf"};
    if (has_preload_) setup.emulator.insert(setup.emulator.end(), {"-E", "LD_PRELOAD=/system/lib/libvphone-preload.so"});
  } else if (has_preload_) {
    setup.env.emplace_back("LD_PRELOAD", "/system/lib/libvphone-preload.so");
  }
  // Full partitions are the preload's to keep full.
  std::string full_dirs;
  if (profile_.section<StorageProfile>().productinfo == "full") full_dirs = "/productinfo";
  if (profile_.section<SdcardProfile>().full) full_dirs += (full_dirs.empty() ? "" : ":") + std::string(kCardMountPoint);
  if (has_preload_ && !full_dirs.empty()) setup.env.emplace_back(kFullDirsVariable, full_dirs);
  // A program built with the sanitizers finds the preload ahead of its
  // runtime in the library list; the runtime must be told that this is
  // fine. Settings given to vphone reach the program too.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    const char* value = getenv(name);
    std::string text = value ? value : "";
    if (std::string(name) == "ASAN_OPTIONS") {
      text += std::string(text.empty() ? "" : ":") + "verify_asan_link_order=0";
    }
    if (!text.empty()) setup.env.emplace_back(name, text);
  }
  int console = -1;
  if (!options_.echo_program_output) {
    console = root_.open_file("/console.log", O_WRONLY | O_CREAT | O_APPEND, 0644, nullptr);
  }
  setup.output_fd = console;
  setup.before_program = [this, &before_models](const PhoneRoot& inside, std::string* why) {
    if (before_models && !before_models(why)) return false;
    for (auto& device : devices_) {
      if (!device->on_sandbox_ready(inside, why)) return false;
    }
    return true;
  };
  for (const auto& [dir, how] : {std::pair{"/productinfo", profile_.section<StorageProfile>().productinfo},
                                 std::pair{"/data", profile_.section<StorageProfile>().data}}) {
    if (how == "read-only") setup.read_only_dirs.emplace_back(dir);
    if (how == "missing") setup.absent_dirs.emplace_back(dir);
  }
  bool ok = sandbox_->start(setup, error);
  if (console >= 0) close(console);
  if (ok) {
    for (auto& device : devices_) device->on_program_started(sandbox_->program_pid());
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (ok) {
    ++boot_count_;
    log_->add(kInfo, "vphone", "started " + program_phone_path_ + " (boot " +
                                   std::to_string(boot_count_) + ")\n");
  }
  changed_.notify_all();
  return ok;
}

void Phone::stop_program() { sandbox_->kill(); }

void Phone::on_power_request(const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_power_ = value;
  changed_.notify_all();
}

void Phone::restart(const std::string& reason) {
  on_power_request(reason.empty() ? "reboot" : "reboot," + reason);
}

void Phone::supervise() {
  std::unique_lock<std::mutex> lock(mutex_);
  bool reported_exit = false;
  while (!stopping_) {
    // Under mutex_, which the sandbox's exit callback takes to notify: an
    // end after this check wakes the wait.
    changed_.wait(lock, [&] {
      return stopping_ || !pending_power_.empty() || (!reported_exit && boot_count_ > 0 && !sandbox_->running());
    });
    if (stopping_) break;
    if (!pending_power_.empty()) {
      std::string request = pending_power_;
      pending_power_.clear();
      lock.unlock();
      stop_program();
      if (request == "shutdown") {
        log_->add(kInfo, "vphone", "powered off\n");
      } else {
        std::string reason = request.size() > 7 ? request.substr(7) : "";
        log_->add(kInfo, "vphone", "rebooting" + (reason.empty() ? "" : " (" + reason + ")") + "\n");
        if (reason == "recovery") run_recovery();
        for (auto& device : devices_) device->on_boot();
        log_->new_boot();
        std::string error;
        if (!start_program(&error)) log_->add(kError, "vphone", "restart failed: " + error + "\n");
      }
      reported_exit = false;
      lock.lock();
      continue;
    }
    if (!reported_exit && boot_count_ > 0 && !sandbox_->running()) {
      int status = sandbox_->exit_status();
      reported_exit = true;
      lock.unlock();
      log_->add(kError, "vphone",
                "the program ended by itself (status " + std::to_string(status) + ")\n");
      lock.lock();
      changed_.notify_all();
    }
  }
}

// The recovery system as far as the program meets it: it obeys the command
// file line by line and, for "--wipe_data", empties /data and /cache.
// /productinfo is a partition of its own and is never touched.
void Phone::run_recovery() {
  static constexpr const char* kCommand = "/cache/recovery/command";
  log_->add(kInfo, "recovery", "Starting recovery\n");
  // The command file is the program's: a link, a FIFO or a huge file in its
  // place is refused (and logged as the phone's doing), never followed.
  std::string text, error;
  if (!root_.read_file(kCommand, &text, &error)) {
    if (root_.stat(kCommand) || error.find("refused") != std::string::npos) {
      log_->add(kError, "vphone", error + "\n");
    } else {
      log_->add(kInfo, "recovery", "no command file\n");
    }
  }
  std::vector<std::string> args;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\0')) line.pop_back();
    if (!line.empty()) args.push_back(line);
  }
  bool wipe = false;
  for (const std::string& arg : args) {
    log_->add(kInfo, "recovery", "command: \"" + arg + "\"\n");
    if (arg == "--wipe_data") wipe = true;
  }
  if (wipe) {
    for (const char* dir : {"/data", "/cache"}) {
      log_->add(kInfo, "recovery", std::string("-- Wiping ") + dir + "...\n");
      if (!root_.clear_dir(dir, &error)) log_->add(kError, "vphone", error + "\n");
    }
    // The platform's start-up makes /data/misc again on the next boot, as it
    // does on a phone; the program expects it there (MAC address files).
    int misc = root_.open_dir("/data/misc", true, &error);
    if (misc >= 0) close(misc);
    log_->add(kInfo, "recovery", "Data wipe complete.\n");
  } else if (!root_.remove(kCommand, &error)) {
    log_->add(kError, "vphone", error + "\n");
  }
  log_->add(kInfo, "recovery", "Rebooting...\n");
}

void Phone::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  if (supervisor_.joinable()) supervisor_.join();
  sandbox_->kill();
  bool was_started;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    was_started = started_;
    started_ = false;
  }
  if (was_started) {
    for (auto& device : devices_) device->detach();
  }
  devices_.clear();
  bridge_->stop();
  sysfs_->unmount();
  properties_->stop();
  log_->stop();
}

bool Phone::program_running() const { return sandbox_->running(); }

pid_t Phone::program_pid() const { return sandbox_->running() ? sandbox_->program_pid() : -1; }

int Phone::boot_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return boot_count_;
}

bool Phone::wait_boot_count(int count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return boot_count_ >= count; });
}

}  // namespace vphone
