// Test log capture: every run keeps a file of the whole system log so that
// a failed phone can be analysed afterwards, and the previous run's file
// survives as "last_factorytest.log". The thread only prepares the files
// and starts logcat in the background; a read-only or missing "/data"
// leaves the run without a log file and nothing else.
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "app/app.h"
#include "base/log.h"

static constexpr const char* kLogDir = "/data/wrel/factorytest_log";
static constexpr const char* kLogFile = "/data/wrel/factorytest_log/factorytest.log";
static constexpr const char* kLastLogFile = "/data/wrel/factorytest_log/last_factorytest.log";

enum : int {
  kSiteMkdir = 1601,
  kSiteChmodDir = 1602,
  kSiteRemove = 1603,
  kSiteRename = 1604,
  kSiteCreate = 1605,
  kSiteChmodFile = 1606,
  kSiteSystem = 1607,
};

static bool exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

// Creates `dir` and its missing parents with `mode`; true when it exists
// afterwards.
static bool make_dirs(const char* dir, mode_t mode) {
  char path[128];
  std::snprintf(path, sizeof path, "%s", dir);
  for (char* p = path + 1; *p != '\0'; ++p) {
    if (*p != '/') continue;
    *p = '\0';
    if (mkdir(path, mode) != 0 && errno != EEXIST) return false;
    *p = '/';
  }
  return mkdir(path, mode) == 0 || errno == EEXIST;
}

void* test_printlog_thread(void* /*unused*/) {
  FT_LOGD("test_printlog_thread start");
  pthread_detach(pthread_self());

  if (!exists(kLogDir) && !make_dirs(kLogDir, 0777)) {
    FT_LOGE(kSiteMkdir, "mkdir /data/wrel/factorytest_log failed.");
    return nullptr;
  }
  if (chmod(kLogDir, 0777) != 0) {
    FT_LOGE(kSiteChmodDir, "chmod /data/wrel/factorytest_log failed.");
    return nullptr;
  }
  if (exists(kLastLogFile) && remove(kLastLogFile) != 0) {
    FT_LOGE(kSiteRemove, "remove failed.");
    return nullptr;
  }
  if (exists(kLogFile) && rename(kLogFile, kLastLogFile) != 0) {
    FT_LOGE(kSiteRename, "rename failed.");
    return nullptr;
  }
  int fd = open(kLogFile, O_RDWR | O_CREAT | O_CLOEXEC, 0777);
  if (fd < 0 && errno != EEXIST) {
    FT_LOGE(kSiteCreate, "creat /data/wrel/factorytest_log/factorytest.log failed.");
    return nullptr;
  }
  if (fd >= 0) close(fd);
  if (chmod(kLogFile, 0777) != 0) {
    FT_LOGE(kSiteChmodFile, "chmod /data/wrel/factorytest_log/factorytest.log failed.");
    return nullptr;
  }
  int status = system("logcat -v threadtime -f /data/wrel/factorytest_log/factorytest.log &");
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    FT_LOGE(kSiteSystem, "system failed.");
    return nullptr;
  }
  // Nothing depends on the flush; its status is not looked at.
  if (system("sync") != 0) {
  }
  return reinterpret_cast<void*>(1);
}
