// Loading one hardware module from a directory, as the platform's loader
// does (see module_loader.h): the board's build before the generic one,
// the info record under HAL_MODULE_INFO_SYM_AS_STR, its id checked, the
// library handle noted in it.
#include <android/log.h>
#include <dlfcn.h>
#include <hardware/hardware.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "module_loader.h"

namespace vphone_hw {

namespace {

constexpr const char* kTag = "HAL";

// A module name or board name is one file-name part: no directory
// separator, and not empty.
bool plain_name(const char* text) {
  return text != nullptr && text[0] != '\0' && std::strchr(text, '/') == nullptr;
}

int load_file(const char* path, const char* id, const hw_module_t** module) {
  void* handle = dlopen(path, RTLD_NOW);
  if (handle == nullptr) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot load %s: %s\n", path, dlerror());
    return -EINVAL;
  }
  auto* info = static_cast<hw_module_t*>(dlsym(handle, HAL_MODULE_INFO_SYM_AS_STR));
  if (info == nullptr) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "%s has no %s\n", path, HAL_MODULE_INFO_SYM_AS_STR);
    dlclose(handle);
    return -EINVAL;
  }
  if (info->id == nullptr || std::strcmp(info->id, id) != 0) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "%s is module '%s', not '%s'\n", path,
                 info->id ? info->id : "(none)", id);
    dlclose(handle);
    return -EINVAL;
  }
  info->dso = handle;
  *module = info;
  return 0;
}

}  // namespace

int load_module(const char* dir, const char* board, const char* name, const char* id,
                const hw_module_t** module) {
  if (module == nullptr || !plain_name(name) || id == nullptr) return -EINVAL;
  char path[512];
  if (board != nullptr && plain_name(board)) {
    int n = std::snprintf(path, sizeof path, "%s/%s.%s.so", dir, name, board);
    if (n > 0 && static_cast<size_t>(n) < sizeof path && access(path, R_OK) == 0) {
      return load_file(path, id, module);
    }
  }
  int n = std::snprintf(path, sizeof path, "%s/%s.default.so", dir, name);
  if (n > 0 && static_cast<size_t>(n) < sizeof path && access(path, R_OK) == 0) {
    return load_file(path, id, module);
  }
  return -ENOENT;
}

}  // namespace vphone_hw

