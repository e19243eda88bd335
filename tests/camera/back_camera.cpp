// The back camera test: the camera module shows the live preview of camera
// 0 while the operator decides; "拍照" stops the preview, takes a picture
// and starts the preview again. With the flash case enabled the flash is lit
// while the question is on the screen, and the flash case is stored with
// the back camera's verdict.

// ---- includes ----
#include <unistd.h>

#include "base/log.h"
#include "base/results.h"
#include "graphics/graphics.h"
#include "tests/camera/camera_tests.h"
#include "ui/ui.h"

// ---- constants ----
static constexpr int kBackCamera = 0;
static constexpr int kCaptureButton = 4;

// ---- state ----
// The module as this screen opened it; never closed.
static void* bcamera_module;

// Stores the back camera's fail without asking, and the flash's with it.
static int bcamera_fail() {
  gr_flip();
  save_result(CASE_TEST_BCAMERA, RESULT_FAIL);
  if (case_enabled(CASE_TEST_FLASH)) save_result(CASE_TEST_FLASH, RESULT_FAIL);
  return RESULT_FAIL;
}

// ---- entry function ----
int test_bcamera_start() {
  int result = RESULT_FAIL;
  DisplayBackend* backend = gr_get_backend();
  DrawSurface* surface = gr_get_draw_surface();
  FT_LOGD("enter back camera test");
  ui_clear_screen();
  ui_show_title("- 后置摄像头");
  bcamera_module = camera_open_module(__func__);
  if (bcamera_module == nullptr) {
    FT_LOGE(1, "fail dlopen");
    return bcamera_fail();
  }
  CameraEntries camera = camera_find_entries(bcamera_module);
  if (camera.init == nullptr) {
    FT_LOGE(2, "fail to find eng_test_camera_init()");
    return bcamera_fail();
  }
  for (;;) {
    if (camera.init(kBackCamera, backend, surface) != 0) {
      FT_LOGE(3, " fail to call eng_test_camera_init");
      result = RESULT_FAIL;
    }
    FT_LOGD("open flash success.");
    // A flash that cannot be switched is the operator's to see: the
    // verdict stays the answer, the log says why the flash stayed dark.
    if (case_enabled(CASE_TEST_FLASH) && flash_on() != 0) FT_LOGE(4, "mmitest flash on failed");
    result = ui_handle_button("成功", "拍照", "失败");
    gr_flip();
    if (case_enabled(CASE_TEST_FLASH) && flash_off() != 0) FT_LOGE(5, "mmitest flash off failed");
    if (camera.deinit != nullptr) {
      camera.deinit();
    } else {
      FT_LOGD("fail to find eng_test_camera_close");
    }
    if (result == kCaptureButton) {
      FT_LOGD("mmitest: switch to capture");
      sleep(1);
      if (camera.capture != nullptr) camera.capture(0);
      usleep(100 * 1000);
      gr_flip();
      continue;
    }
    if (camera.close != nullptr) camera.close();
    gr_flip();
    if (result == RESULT_PASS || result == RESULT_FAIL) break;
    return result;  // back or volume up: nothing stored
  }
  gr_flip();
  save_result(CASE_TEST_BCAMERA, result);
  if (case_enabled(CASE_TEST_FLASH)) save_result(CASE_TEST_FLASH, result);
  return result;
}
