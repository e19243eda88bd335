// The front camera test: the camera module shows the live preview of camera
// 1 while the operator decides; "拍照" stops the preview, takes a picture
// and starts the preview again.

// ---- includes ----
#include <unistd.h>

#include "base/log.h"
#include "base/results.h"
#include "graphics/graphics.h"
#include "tests/camera/camera_tests.h"
#include "ui/ui.h"

// ---- constants ----
static constexpr int kFrontCamera = 1;
static constexpr int kCaptureButton = 4;

// ---- state ----
// The module as this screen opened it; never closed.
static void* fcamera_module;

// ---- entry function ----
int test_fcamera_start() {
  int result = RESULT_FAIL;
  DisplayBackend* backend = gr_get_backend();
  DrawSurface* surface = gr_get_draw_surface();
  FT_LOGD("enter auxiliary front camera test");
  ui_clear_screen();
  ui_show_title("- 前置摄像头");
  fcamera_module = camera_open_module(__func__);
  if (fcamera_module == nullptr) {
    FT_LOGE(1, "fail dlopen");
    save_result(CASE_TEST_FCAMERA, RESULT_FAIL);
    return RESULT_FAIL;
  }
  FT_LOGD("mmitest after open lib");
  CameraEntries camera = camera_find_entries(fcamera_module);
  if (camera.init == nullptr) {
    FT_LOGE(2, "fail to find eng_tst_camera_init()");
    save_result(CASE_TEST_FCAMERA, RESULT_FAIL);
    return RESULT_FAIL;
  }
  for (;;) {
    if (camera.init(kFrontCamera, backend, surface) != 0) {
      FT_LOGE(3, "fail to call eng_tst_camera_init ");
      result = RESULT_FAIL;
    }
    FT_LOGD("mmitest start preview with front camera");
    result = ui_handle_button("成功", "拍照", "失败");
    gr_flip();
    if (camera.deinit != nullptr) {
      camera.deinit();
    } else {
      FT_LOGD("fail to find eng_tst_camera_deinit");
    }
    if (result == kCaptureButton) {
      FT_LOGD("mmi test: switch to capture");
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
  save_result(CASE_TEST_FCAMERA, result);
  return result;
}
