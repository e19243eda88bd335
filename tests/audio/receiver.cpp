// The receiver test: the audio service plays a sample file on the
// earpiece while the operator listens, then answers. A worker sends the
// start text and, once the answer is in, the stop text, so the stop
// always follows the start and comes before the screen returns.

// ---- includes ----
#include <pthread.h>
#include <semaphore.h>

#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "base/results.h"
#include "graphics/graphics.h"
#include "tests/audio/audio_tests.h"
#include "ui/ui.h"

// ---- constants ----
static constexpr unsigned char kModeReceiver = 1;
static constexpr int kRouteEarpiece = 1;
static constexpr const char* kSampleFile = "/system/media/engtest_sample.pcm";
static constexpr const char* kPlayFormat =
    "out_devices_test=1;test_stream_route=%d;samplerate=44100;channels=2;filepath=%s;";
static constexpr const char* kStopText = "out_devices_test=0";

// ---- state ----
// Posted by the screen once the operator has answered.
static sem_t receiver_sem;

// ---- worker ----
static void* receiver_thread(void* arg) {
  unsigned char mode = *static_cast<unsigned char*>(arg);
  if (mode != kModeReceiver) {
    FT_LOGD("not receiver type t_mode=%d", mode);
    return nullptr;
  }
  char text[256];
  int length = snprintf(text, sizeof text, kPlayFormat, kRouteEarpiece, kSampleFile);
  FT_LOGD("write:%s", text);
  SendAudioTestCmd(text, length);
  while (sem_wait(&receiver_sem) != 0) {
  }
  FT_LOGD("write:%s", kStopText);
  SendAudioTestCmd(kStopText, static_cast<int>(strlen(kStopText)));
  return nullptr;
}

// ---- entry function ----
int test_receiver_start() {
  sem_init(&receiver_sem, 0, 0);
  ui_clear_screen();
  ui_show_title("- 听筒");
  ui_set_color(UI_COLOR_WHITE);
  ui_show_text(2, 0, "听筒中正在播放...");
  gr_flip();
  static unsigned char mode = kModeReceiver;
  pthread_t worker;
  bool started = pthread_create(&worker, nullptr, receiver_thread, &mode) == 0;
  if (!started) FT_LOGE(1, "mmitest create receiver thread failed");
  int result = ui_handle_button("成功", nullptr, "失败");
  sem_post(&receiver_sem);
  if (started) pthread_join(worker, nullptr);
  sem_destroy(&receiver_sem);
  save_result(CASE_TEST_RECEIVER, result);
  return result;
}
