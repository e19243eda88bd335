// The back auxiliary camera test: the camera module shows the preview of
// camera 2 while the operator decides. A preview that does not start is
// logged and the operator still answers (the screen then shows no picture).

// ---- includes ----
#include "base/log.h"
#include "base/results.h"
#include "graphics/graphics.h"
#include "tests/camera/camera_tests.h"
#include "ui/ui.h"

// ---- constants ----
static constexpr int kBackAuxCamera = 2;

// ---- state ----
// The module as this screen opened it; never closed.
static void* acamera_module;

// ---- entry function ----
int test_acamera_start() {
  DisplayBackend* backend = gr_get_backend();
  DrawSurface* surface = gr_get_draw_surface();
  FT_LOGD("enter auxiliary back camera test");
  ui_clear_screen();
  ui_show_title("- 后置辅摄像头");
  acamera_module = camera_open_module(__func__);
  if (acamera_module == nullptr) {
    FT_LOGE(1, "fail dlopen");
    save_result(CASE_TEST_ACAMERA, RESULT_FAIL);
    return RESULT_FAIL;
  }
  CameraEntries camera = camera_find_entries(acamera_module);
  if (camera.init == nullptr) {
    FT_LOGE(2, "fail to find eng_test_camera_init()");
    save_result(CASE_TEST_ACAMERA, RESULT_FAIL);
    return RESULT_FAIL;
  }
  if (camera.init(kBackAuxCamera, backend, surface) != 0) {
    FT_LOGE(3, " fail to call eng_test_camera_init");
  }
  int result = ui_handle_button("成功", nullptr, "失败");
  if (camera.deinit != nullptr) {
    camera.deinit();
  } else {
    FT_LOGD("fail to find eng_test_camera_close");
  }
  gr_flip();
  save_result(CASE_TEST_ACAMERA, result);
  return result;
}
