// A small program run inside the phone's sandbox by phone_test: it looks
// at the phone from the inside, as the real program would, and writes
// what it saw to /productinfo/probe.txt (one "name=value" line each).
#include <android/log.h>
#include <cutils/android_reboot.h>
#include <cutils/properties.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Opened by main before a probe runs and shared by all of them through report().
static FILE* g_report;

// Flushes after each line, so what was written has left this process before a later step reboots
// the phone or stops the program. The value ends at its first NUL byte, because it is printed as a
// C string.
static void report(const char* name, const std::string& value) {
  std::fprintf(g_report, "%s=%s\n", name, value.c_str());
  std::fflush(g_report);
}

// Joins the names with commas in the order readdir() gives them, unsorted. An empty directory
// gives an empty string, and one that cannot be opened gives "error:" and the reason, so a caller
// can report the result either way.
static std::string list_dir(const char* path) {
  DIR* dir = opendir(path);
  if (!dir) return std::string("error:") + strerror(errno);
  std::string names;
  while (dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names += (names.empty() ? "" : ",") + std::string(e->d_name);
  }
  closedir(dir);
  return names;
}

// A single read() of at most 511 bytes: longer text is cut there, and a trailing newline is kept.
// Failures come back as "error:" text, as in list_dir().
static std::string read_text(const char* path) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) return std::string("error:") + strerror(errno);
  char buf[512];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n < 0) return std::string("error:") + strerror(errno);
  return std::string(buf, static_cast<size_t>(n));
}

static void probe_layout() {
  report("root", list_dir("/"));
  report("sys", list_dir("/sys"));
  report("dev", list_dir("/dev"));
  report("cmdline", read_text("/proc/cmdline"));
  report("pid", std::to_string(getpid()));
  report("uid", std::to_string(getuid()));
  struct stat st;
  report("host_fuse", stat("/dev/fuse", &st) == 0 ? "visible" : "absent");
  report("etc_shadow", stat("/etc/shadow", &st) == 0 ? "visible" : "absent");
  // Opening with O_CREAT is the whole test: no byte is written, and where the open succeeds an
  // empty file stays behind.
  int fd = open("/usr/probe-write-test", O_WRONLY | O_CREAT, 0644);
  report("usr_writable", fd >= 0 ? "yes" : "no");
  if (fd >= 0) close(fd);
  fd = open("/system/probe-write-test", O_WRONLY | O_CREAT, 0644);
  report("system_writable", fd >= 0 ? "yes" : "no");
  if (fd >= 0) close(fd);
  // Cleared first, so the number after the comma cannot be left over from the failed stat() or
  // open() calls above. A return of -1 with errno 22 would be reported as "-1,22".
  errno = 0;
  int r = android_reboot(0x12345678, 0, nullptr);
  report("bad_reboot", std::to_string(r) + "," + std::to_string(errno));
}

// Reads the attribute, then writes it in two ways: directly from this process and through a
// shell's redirection.
static void probe_sysfs() {
  report("value", read_text("/sys/class/probe/value"));
  int fd = open("/sys/class/probe/value", O_WRONLY);
  // Reports 1 when the byte was taken, and -1 when either the open or the write failed.
  ssize_t n = fd >= 0 ? write(fd, "7", 1) : -1;
  report("write", std::to_string(n));
  if (fd >= 0) close(fd);
  // system() returns a wait status, not the plain exit code: a shell that exits with 1 is reported
  // as 256.
  int status = system("echo 0x30 > /sys/class/probe/value");
  report("shell", std::to_string(status));
  report("gone", read_text("/sys/class/probe/gone"));
}

static void probe_props() {
  // property_get() copies up to PROPERTY_VALUE_MAX bytes with the final NUL, so the buffer must
  // not be smaller. The last argument is what it stores for a property that is not set.
  char value[PROPERTY_VALUE_MAX];
  property_get("ro.product.model", value, "none");
  report("model", value);
  property_get("vphone.probe.unset", value, "fallback");
  report("unset", value);
}

// Logs one message before logcat starts and one after, so the log file can show both the backlog
// and the live stream.
static void probe_logcat() {
  __android_log_print(ANDROID_LOG_DEBUG, "PROBE", "before logcat %d\n", 1);
  // The "&" lets the shell return at once, so the status tells that the shell ran, not how logcat
  // fared.
  int status = system("logcat -v threadtime -f /data/probe-log.txt &");
  report("system", std::to_string(status));
  // Gives the background logcat 300 ms to start before the second message.
  usleep(300 * 1000);
  __android_log_print(ANDROID_LOG_ERROR, "PROBE", "after logcat %d\n", 2);
  report("logged", "yes");
}

// Which sync() the program calls and which `sync` its shell runs; both
// must flush, and the files written before them are there afterwards.
static void probe_sync() {
  Dl_info info{};
  void* own = dlsym(RTLD_DEFAULT, "sync");
  // dladdr() names the library that holds the address found. The zeroed info keeps dli_fname null
  // when nothing is found, which is reported as "none".
  report("sync_from", own && dladdr(own, &info) && info.dli_fname ? info.dli_fname : "none");
  int fd = open("/data/synced", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  (void)!write(fd, "kept", 4);
  close(fd);
  sync();
  // The parts are chained with &&, so 0 means that the look-up, the plain sync and the sync of one
  // file all succeeded.
  report("shell_sync", std::to_string(system("command -v sync > /data/sync-path && sync && sync /data/synced")));
  std::string path = read_text("/data/sync-path");
  while (!path.empty() && path.back() == '\n') path.pop_back();
  report("shell_sync_path", path);
}

// Writes on the card's mount point, which the phone makes full, and on
// /data, which has room: each result as "bytes written,errno".
static std::string wrote(ssize_t n) { return std::to_string(n) + "," + std::to_string(n < 0 ? errno : 0); }

static void probe_full() {
  // Tells whether the program can still see the variable in its own environment.
  report("variable", getenv("VPHONE_FULL_DIRS") ? "seen" : "removed");
  char block[512] = {};
  int fd = open("/storage/sdcard0/new.txt", O_CREAT | O_RDWR | O_TRUNC, 0666);
  report("create", fd >= 0 ? "ok" : std::string("error:") + strerror(errno));
  report("new_write", wrote(write(fd, block, sizeof block)));
  struct stat st {};
  fstat(fd, &st);
  // The size after the first write shows whether that write left anything in the file.
  report("new_size", std::to_string(st.st_size));
  // Grown by truncation (sparse: no block), then written across its end,
  // inside it, at its end and appended to.
  report("truncate", std::to_string(ftruncate(fd, 10)));
  // The file is 10 bytes long here, so 4 bytes at offset 8 cover 8 to 11: two inside the file and
  // two past its end. The next write covers 0 to 9 and needs no growth.
  report("across_end", wrote(pwrite(fd, block, 4, 8)));
  report("inside", wrote(pwrite(fd, block, 10, 0)));
  // pwrite() does not move the file offset, so the offset is set to the end by hand before the
  // plain write().
  lseek(fd, 10, SEEK_SET);
  report("at_end", wrote(write(fd, block, 1)));
  close(fd);
  fd = open("/storage/sdcard0/new.txt", O_WRONLY | O_APPEND);
  report("append", wrote(write(fd, block, 1)));
  struct statfs by_fd {};
  report("fstatfs_free", fstatfs(fd, &by_fd) == 0 ? std::to_string(by_fd.f_bfree) : "error");
  close(fd);
  // Zeroed, so that f_blocks reads as "none" if statvfs() fails.
  struct statvfs full {}, room {};
  report("statvfs_avail", statvfs("/storage/sdcard0/.", &full) == 0 ? std::to_string(full.f_bavail) : "error");
  report("statvfs_blocks", full.f_blocks > 0 ? "some" : "none");
  report("data_avail", statvfs("/data", &room) == 0 && room.f_bavail > 0 ? "some" : "none");
  fd = open("/data/room.txt", O_CREAT | O_RDWR | O_TRUNC, 0666);
  report("data_write", wrote(write(fd, block, sizeof block)));
  close(fd);
}

// Runs once on each side of a reboot, with /productinfo/rebooted as the marker between them. The
// first run leaves files in /productinfo and /data and a recovery command that asks for a wipe;
// the second reports what remains.
static void probe_reboot() {
  if (access("/productinfo/rebooted", F_OK) == 0) {
    report("second_boot", "yes");
    report("data", list_dir("/data"));
    report("productinfo_kept", read_text("/productinfo/keep"));
    return;
  }
  // The marker must exist before the reboot, or the next run would take itself for the first and
  // reboot again.
  int fd = open("/productinfo/rebooted", O_WRONLY | O_CREAT, 0644);
  close(fd);
  fd = open("/productinfo/keep", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  (void)!write(fd, "kept", 4);
  close(fd);
  fd = open("/data/gone-after-wipe", O_WRONLY | O_CREAT, 0644);
  close(fd);
  mkdir("/cache/recovery", 0777);
  // The count written below is the length of both lines with their newlines: 12 + 15 = 27. It must
  // change with the text.
  fd = open("/cache/recovery/command", O_WRONLY | O_CREAT | O_TRUNC, 0777);
  (void)!write(fd, "--wipe_data\n--locale=zh_CN\n", 27);
  close(fd);
  report("first_boot", "yes");
  android_reboot(ANDROID_RB_RESTART2, 0, "recovery");
  // Reached only if android_reboot() comes back.
  report("returned", "yes");
}

int main(int argc, char** argv) {
  // Append mode keeps the lines of the first boot when the second one adds its own.
  g_report = std::fopen("/productinfo/probe.txt", "a");
  if (!g_report) return 1;
  std::string what = argc > 1 ? argv[1] : "";
  if (what == "layout") probe_layout();
  if (what == "sysfs") probe_sysfs();
  if (what == "props") probe_props();
  if (what == "logcat") probe_logcat();
  if (what == "reboot") probe_reboot();
  if (what == "sync") probe_sync();
  if (what == "full") probe_full();
  report("done", what);
  std::fclose(g_report);
  // pause() returns after a handled signal, hence the loop. The process stays alive when its probe
  // is over, so the "done" line marks the end, not an exit.
  for (;;) pause();
}
