// The camera and fingerprint screens, which hand the hardware to vendor
// libraries loaded at run time, and the names they share.
//
// The camera screens do not drive the cameras: they load the platform's
// camera module and call its factory entry points, handing it the display
// backend and the drawing surface so that it draws the live preview
// itself. The fingerprint screen sequences the vendor's factory library.
#pragma once

#include "graphics/graphics.h"

// ---- entry functions -------------------------------------------------------

int test_fcamera_start();
int test_bcamera_start();
int test_facamera_start();
int test_acamera_start();
int test_fingersor_start();

// ---- camera module (camera_module.cpp) -------------------------------------

// The module's path: "/system/lib/hw/camera.<ro.board.platform>.so" (the
// platform part empty when the property is unset), cut to 59 characters.
constexpr int kCameraModulePathSize = 60;
void camera_module_path(char* path, int size);

// Builds the path, logs it under `caller`'s name and opens the module;
// null when the loader cannot open it.
void* camera_open_module(const char* caller);

// The module's factory entry points; any may be missing (null).
struct CameraEntries {
  int (*init)(int camera_id, DisplayBackend* backend, DrawSurface* surface);
  void (*deinit)();
  void (*capture)(int mode);
  void (*close)();
};
CameraEntries camera_find_entries(void* module);

// ---- flash (flash.cpp) ------------------------------------------------------

// Switch the back camera's flash through the shell: the primary control
// attribute first, the fallback when that fails. 0 when either took the
// value, -1 when both failed.
int flash_on();
int flash_off();
