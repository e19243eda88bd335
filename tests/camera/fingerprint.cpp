// The fingerprint sensor test: the module vendor's factory library first
// tests the module with no finger on it (bus, interrupt line, reset line,
// dead pixels, bubbles), then checks that it detects the operator's
// finger. The screen only sequences the library's calls, shows the
// instructions and records the verdict. The library's calls run on this
// thread and hold the screen while they run.

// ---- includes ----
#include <dlfcn.h>
#include <unistd.h>

#include "base/log.h"
#include "base/results.h"
#include "graphics/graphics.h"
#include "tests/camera/camera_tests.h"
#include "ui/ui.h"

// ---- constants ----
static constexpr const char* kFactoryLibrary = "/system/lib/libfactorylib.so";
static constexpr int kStartButton = 4;
static constexpr int kMessageRow = 2;

// ---- state ----
// The library as the screen opened it; never closed.
static void* fingersor_library;
// Rows the last message took: the two prompts are longer than one line, and
// clearing their first row alone would leave the rest under the next text.
static int message_rows = 1;

struct FingerprintLibrary {
  void (*factory_init)();
  int (*spi_test)();
  int (*interrupt_test)();
  int (*reset_test)();
  int (*deadpixel_test)(int mode);
  int (*bubble_test)();
  int (*finger_detect)();
  void (*factory_deinit)();
};

template <class F>
static bool find_symbol(void* library, const char* name, F* out) {
  *out = reinterpret_cast<F>(dlsym(library, name));
  return *out != nullptr;
}

// All eight entry points, or false when any is missing.
static bool find_library_entries(void* library, FingerprintLibrary* lib) {
  bool found = find_symbol(library, "factory_init", &lib->factory_init);
  found = find_symbol(library, "spi_test", &lib->spi_test) && found;
  found = find_symbol(library, "interrupt_test", &lib->interrupt_test) && found;
  found = find_symbol(library, "reset_test", &lib->reset_test) && found;
  found = find_symbol(library, "deadpixel_test", &lib->deadpixel_test) && found;
  found = find_symbol(library, "bubble_test", &lib->bubble_test) && found;
  found = find_symbol(library, "finger_detect", &lib->finger_detect) && found;
  found = find_symbol(library, "factory_deinit", &lib->factory_deinit) && found;
  return found;
}

static void clear_message() {
  ui_clear_rows(kMessageRow, message_rows);
  message_rows = 1;
}

static void show_message(int colour, const char* text) {
  ui_set_color(colour);
  int next = ui_show_text(kMessageRow, 0, text);
  message_rows = next > kMessageRow ? next - kMessageRow : 1;
  gr_flip();
}

// The "开始" prompt: the pass key means nothing here and is waited past.
static int wait_start_button() {
  int key;
  do {
    key = ui_handle_button(nullptr, "开始", nullptr);
  } while (key == RESULT_PASS);
  clear_message();
  return key;
}

// ---- entry function ----
int test_fingersor_start() {
  int result = 0;
  message_rows = 1;
  ui_clear_screen();
  ui_show_title("- 指纹传感器");
  show_message(UI_COLOR_WHITE, "请勿触碰指纹检测模组，按“开始”按键开始模组初始化");
  if (wait_start_button() != kStartButton) {
    ui_set_color(UI_COLOR_RED);
    ui_show_text(kMessageRow, 0, "测试失败!");
  } else {
    show_message(UI_COLOR_GREEN, "指纹模块正在初化...");
    fingersor_library = dlopen(kFactoryLibrary, RTLD_LAZY);
    if (fingersor_library == nullptr) {
      const char* why = dlerror();
      FT_LOGE(1, "fingersor lib dlopen failed! %s, %d IN\n", why ? why : "", 101);
      return 0;
    }
    FT_LOGD("get spi test func; %d IN\n", 102);
    FingerprintLibrary lib{};
    if (!find_library_entries(fingersor_library, &lib)) {
      clear_message();
      show_message(UI_COLOR_RED, "指纹库加载失败！");
      sleep(1);
      FT_LOGE(2, "could not find symbol, %d IN\n", 103);
      save_result(CASE_TEST_FINGERSOR, RESULT_FAIL);
      return 0;
    }
    FT_LOGD("get symbol success! %d IN\n", 104);
    lib.factory_init();
    FT_LOGD("spi_test start! %d IN\n\n", 105);
    int spi = lib.spi_test();
    FT_LOGD("interrupt_test start! %d IN\n\n", 106);
    int interrupt = lib.interrupt_test();
    FT_LOGD("reset_test start! %d IN\n\n", 107);
    int reset = lib.reset_test();
    FT_LOGD("deadpixel_test start! %d IN\n\n", 108);
    int deadpixel = lib.deadpixel_test(0);
    FT_LOGD("bubble_test start! %d IN\n\n", 109);
    int bubble = lib.bubble_test();
    FT_LOGD("spi_test: %d! interrupt_test: %d! reset_test: %d! deadpixel_test: %d! bubble_test: %d! %d IN\n",
            spi, interrupt, reset, deadpixel, bubble, 110);
    clear_message();
    if (spi != 0 || interrupt != 0 || reset != 0 || deadpixel != 0 || bubble != 0) {
      show_message(UI_COLOR_RED, "传感器模组初始化失败！");
      sleep(1);
      lib.factory_deinit();
      FT_LOGE(3, "sensor has defect! %d IN\n", 111);
      save_result(CASE_TEST_FINGERSOR, RESULT_FAIL);
      return 0;
    }
    show_message(UI_COLOR_GREEN, "手指放在指纹传感器上，按“开始”按键开始指纹检测...");
    if (wait_start_button() == kStartButton) {
      show_message(UI_COLOR_GREEN, "正在进行检测...");
      int value = lib.finger_detect();
      FT_LOGD("finger detect value : %d , %d IN\n\n", value, 112);
      sleep(1);
      lib.factory_deinit();
      bool detected = value == 0;
      ui_set_color(detected ? UI_COLOR_GREEN : UI_COLOR_RED);
      ui_show_text(kMessageRow + 1, 0, detected ? "测试成功!" : "测试失败!");
      result = detected ? RESULT_PASS : RESULT_FAIL;
    } else {
      lib.factory_deinit();
      ui_set_color(UI_COLOR_RED);
      ui_show_text(kMessageRow, 0, "测试失败!");
    }
  }
  gr_flip();
  sleep(1);
  save_result(CASE_TEST_FINGERSOR, result);
  return result;
}
