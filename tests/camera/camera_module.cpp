// Finding and opening the platform camera module, shared by the four camera
// screens. The module is opened with the dynamic loader and never closed:
// each screen keeps its handle, and a later screen's open returns the same
// module.
#include <dlfcn.h>

#include <cstdio>

#include <cutils/properties.h>

#include "base/log.h"
#include "tests/camera/camera_tests.h"

void camera_module_path(char* path, int size) {
  char platform[PROPERTY_VALUE_MAX];
  property_get("ro.board.platform", platform, "");
  std::snprintf(path, static_cast<size_t>(size), "%scamera.%s.so", "/system/lib/hw/", platform);
}

void* camera_open_module(const char* caller) {
  char path[kCameraModulePathSize];
  camera_module_path(path, sizeof path);
  FT_LOGD_AS(caller, "mmitest %s", path);
  return dlopen(path, RTLD_LAZY);
}

CameraEntries camera_find_entries(void* module) {
  CameraEntries e{};
  e.init = reinterpret_cast<decltype(e.init)>(dlsym(module, "eng_tst_camera_init"));
  e.deinit = reinterpret_cast<decltype(e.deinit)>(dlsym(module, "eng_tst_camera_deinit"));
  e.capture = reinterpret_cast<decltype(e.capture)>(dlsym(module, "eng_camera_capture"));
  e.close = reinterpret_cast<decltype(e.close)>(dlsym(module, "eng_test_camera_close"));
  return e;
}
