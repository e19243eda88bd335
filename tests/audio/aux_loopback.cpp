// The auxiliary-path loopback test: the modem loops the second microphone
// to the speaker while the operator speaks and listens, then answers. The
// loop is switched off whatever the answer, back included.

// ---- includes ----
#include <unistd.h>

#include "base/results.h"
#include "graphics/graphics.h"
#include "tests/audio/audio_tests.h"
#include "ui/ui.h"

// ---- constants ----
// Loop mode 3 from the second microphone (4) to the speaker (2).
static constexpr int kMode = 3;
static constexpr int kOutDevice = 2;
static constexpr int kInDevice = 4;

// ---- entry function ----
int test_aux_loopback_start() {
  ui_clear_screen();
  ui_show_title("- 回环辅路测试");
  ui_clear_rows(2, 2);
  ui_set_color(UI_COLOR_WHITE);
  ui_show_text(2, 0, "麦克风与SPK回路测试中...");
  gr_flip();
  at_cmd_audio_loop(0, 0, 0, 0, 0, 0);
  usleep(5 * 1000);
  at_cmd_audio_loop(1, kMode, 8, 2, 3, 0);
  at_cmd_change_outindevice(kOutDevice, kInDevice);
  int result = ui_handle_button("成功", nullptr, "失败");
  at_cmd_audio_loop(0, kMode, 8, 2, 3, 0);
  save_result(CASE_TEST_AUXLOOP, result);
  return result;
}
