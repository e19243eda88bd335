// The front auxiliary camera test: the camera module shows the preview of
// camera 3 while the operator decides. Unlike the other cameras, a preview
// that does not start fails the case at once, without asking; a module
// without the init entry point still asks.

// ---- includes ----
#include "base/log.h"
#include "base/results.h"
#include "graphics/graphics.h"
#include "tests/camera/camera_tests.h"
#include "ui/ui.h"

// ---- constants ----
static constexpr int kFrontAuxCamera = 3;

// ---- state ----
// The module as this screen opened it; never closed.
static void* facamera_module;

// ---- entry function ----
int test_facamera_start() {
  DisplayBackend* backend = gr_get_backend();
  DrawSurface* surface = gr_get_draw_surface();
  FT_LOGD("enter front camera test");
  ui_clear_screen();
  ui_show_title("- 前置辅摄像头");
  facamera_module = camera_open_module(__func__);
  if (facamera_module == nullptr) {
    FT_LOGE(1, "fail dlopen");
    save_result(CASE_TEST_FACAMERA, RESULT_FAIL);
    return RESULT_FAIL;
  }
  FT_LOGD("mmitest after open lib");
  CameraEntries camera = camera_find_entries(facamera_module);
  if (camera.init != nullptr && camera.init(kFrontAuxCamera, backend, surface) != 0) {
    FT_LOGE(2, "fail to call eng_tst_camera_init ");
    save_result(CASE_TEST_FACAMERA, RESULT_FAIL);
    return RESULT_FAIL;
  }
  FT_LOGD("mmitest start preview with front camera");
  int result = ui_handle_button("成功", nullptr, "失败");
  if (camera.deinit != nullptr) camera.deinit();
  gr_flip();
  save_result(CASE_TEST_FACAMERA, result);
  return result;
}
