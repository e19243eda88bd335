// The voice wake-up test: loads the wake-up DSP's firmware, asks the
// operator to start, plays the wake phrase recording on the earpiece and
// waits for the DSP to report the phrase. A report passes the test by
// itself, 31 seconds without one fail it, and the operator may answer at
// any time. The DSP listens on the second microphone, whose bias is the
// mixer control "micbias2 power".
//
// Three threads: the main thread waits for the answer, callback_thread_loop
// blocks in the DSP's read for reports, tik_tok keeps the time limit. Only
// the main thread writes soundtrigger_running.

// ---- includes ----
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <tinyalsa/asoundlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/log.h"
#include "base/results.h"
#include "graphics/graphics.h"
#include "tests/audio/audio_tests.h"
#include "ui/ui.h"

// ---- constants ----
static constexpr const char* kDspDevice = "/dev/rt5512";
static constexpr const char* kFirmwareFile = "/system/etc/factorytest/SMicTD1.dat";
static constexpr const char* kPhraseFile = "/system/etc/factorytest/sleep.pcm";
static constexpr const char* kMicBias = "micbias2 power";
static constexpr const char* kPlayFormat =
    "out_devices_test=%d;test_stream_route=0x1;samplerate=48000;channels=2;filepath=%s;";
static constexpr const char* kStopText = "out_devices_test=0";
static constexpr unsigned long kStopRecognition = 2;
static constexpr int kTimeLimitSeconds = 31;
// The reader looks at the recognition state this often while no report
// comes, so that a DSP whose stop leaves the read blocked cannot hold the
// screen.
static constexpr int kReadSliceMs = 200;
// The largest firmware image read into memory.
static constexpr off_t kMaxFirmware = 16 << 20;

// ---- state ----
static std::atomic<int> soundtrigger_row{2};
static int dsp_fd = -1;
static struct mixer* dsp_mixer = nullptr;
static struct mixer_ctl* micbias_ctl = nullptr;
// Set while the operator's answer is awaited; written by the main thread.
static std::atomic<bool> soundtrigger_running;
// Set once recognition has been stopped: the reader gives up when no
// report is left.
static std::atomic<bool> soundtrigger_stopped;
static std::mutex tik_tok_mutex;
static std::condition_variable tik_tok_changed;

// ---- workers ----
static void* callback_thread_loop(void*) {
  FT_LOGD("%s mmitest: soundtrigger thread sleep %d \n", __func__, dsp_fd);
  for (;;) {
    unsigned char byte = 0;
    pollfd p{dsp_fd, POLLIN, 0};
    int ready = poll(&p, 1, kReadSliceMs);
    if (ready == 0 && !soundtrigger_stopped) continue;
    if (ready > 0 && read(dsp_fd, &byte, 1) != 1) byte = 0;
    FT_LOGD("%s mmitest: soundtrigger thread wake up %d \n", __func__, byte);
    if (byte == 1) {
      FT_LOGD("mmitest: soundtrigger:wake up happened \n");
      // The answer's wait empties the key queue as it begins: a report
      // that comes before it is kept until it waits (or the screen is over).
      while (!soundtrigger_stopped && !ui_key_wait_pending()) usleep(1000);
      ui_push_key(UI_PUSH_PASS);
      continue;
    }
    FT_LOGD("mmitest: soundtrigger abort %d \n", byte);
    return nullptr;
  }
}

// Ends at once when the flag clears; after 31 seconds fails the test.
static void* tik_tok(void*) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kTimeLimitSeconds);
  {
    std::unique_lock<std::mutex> lock(tik_tok_mutex);
    if (tik_tok_changed.wait_until(lock, deadline, [] { return !soundtrigger_running; })) return nullptr;
  }
  FT_LOGE(1, "mmitest tel test failed");
  ui_set_color(UI_COLOR_RED);
  soundtrigger_row = ui_show_text(soundtrigger_row, 0, "语音识别超时！");
  gr_flip();
  sleep(1);
  ui_push_key(UI_PUSH_FAIL);
  return nullptr;
}

// ---- steps ----
static void soundtrigger_test_init() {
  dsp_fd = open(kDspDevice, O_RDWR | O_CLOEXEC);
  if (dsp_fd < 0) FT_LOGE(2, "can't open dev! %d IN\n", __LINE__);
  dsp_mixer = mixer_open(0);
  if (!dsp_mixer) FT_LOGE(3, "can't open mixer! %d IN\n", __LINE__);
  micbias_ctl = dsp_mixer ? mixer_get_ctl_by_name(dsp_mixer, kMicBias) : nullptr;
  if (!micbias_ctl) FT_LOGE(4, "can't get mixer name! %d IN\n", __LINE__);
  if (write(dsp_fd, "0", 1) != 1) FT_LOGE(5, "write dsp  error! %d IN\n", __LINE__);
}

// Returns what the firmware write returned (-1 when nothing was written);
// *size is the file's size.
static ssize_t soundtrigger_test_load_module(off_t* size) {
  *size = -1;
  int firmware_fd = open(kFirmwareFile, O_RDONLY | O_CLOEXEC);
  FT_LOGD("firmware_fd: %d! %d IN", firmware_fd, __LINE__);
  struct stat st {};
  if (fstat(firmware_fd, &st) != 0) {
    FT_LOGE(6, "can't get fstat! %d IN\n", __LINE__);
    if (firmware_fd >= 0) close(firmware_fd);
    return -1;
  }
  off_t firmware_size = st.st_size;
  *size = firmware_size;
  // A file too big for any DSP is not read into memory: the load fails.
  char* data = firmware_size <= kMaxFirmware
                   ? static_cast<char*>(calloc(static_cast<size_t>(firmware_size) + 6, 1))
                   : nullptr;
  if (!data) FT_LOGE(12, "read firmware file fail ret %d firmware_size %d\n", -1, static_cast<int>(firmware_size));
  ssize_t written = -1;
  if (data) {
    ssize_t got = read(firmware_fd, data, static_cast<size_t>(firmware_size));
    if (got != firmware_size) {
      FT_LOGE(7, "read firmware file fail ret %d firmware_size %d\n", static_cast<int>(got),
              static_cast<int>(firmware_size));
    }
    FT_LOGD("%s data size %d data %d - %d - %d - %d - %d - %d", kFirmwareFile, static_cast<int>(firmware_size),
            data[0], data[1], data[2], data[3], data[4], data[5]);
    written = write(dsp_fd, data, static_cast<size_t>(firmware_size));
    if (written == firmware_size) {
      FT_LOGD("load dsp firmware success! %d IN\n", __LINE__);
    } else {
      FT_LOGE(8, "load dsp firmware fail! %d IN\n", __LINE__);
    }
    free(data);
  }
  close(firmware_fd);
  return written;
}

static int soundtrigger_test_start_recognition(pthread_t* reader, bool* reader_started) {
  if (micbias_ctl) mixer_ctl_set_value(micbias_ctl, 0, 1);
  if (write(dsp_fd, "1", 1) != 1) FT_LOGE(9, "write dsp  error! %d IN\n", __LINE__);
  soundtrigger_stopped = false;
  *reader_started = pthread_create(reader, nullptr, callback_thread_loop, nullptr) == 0;
  return 1;
}

static void send_playback(int on) {
  char text[192];
  int length = snprintf(text, sizeof text, kPlayFormat, on, kPhraseFile);
  FT_LOGD("write:%s", text);
  SendAudioTestCmd(text, length);
}

// ---- entry function ----
int test_soundtrigger_start() {
  soundtrigger_row = 2;
  ui_clear_screen();
  ui_show_title("- 语音唤醒");
  ui_set_color(UI_COLOR_WHITE);
  ui_show_text(soundtrigger_row, 0, "语音唤醒正在初始化...");
  gr_flip();
  FT_LOGD("mmitest: init! %d IN\n", __LINE__);

  soundtrigger_test_init();
  FT_LOGD("mmitest: init! %d IN\n", __LINE__);
  off_t firmware_size = -1;
  ssize_t loaded = soundtrigger_test_load_module(&firmware_size);
  FT_LOGD("mmitest: init! %d IN\n", __LINE__);

  bool whole = loaded >= 0 && loaded == firmware_size;
  int result = RESULT_FAIL;
  if (!whole && loaded != 1) {
    FT_LOGE(10, "load dsp firmware fail! %d IN\n", __LINE__);
    ui_clear_rows(soundtrigger_row, 1);
    ui_set_color(UI_COLOR_RED);
    soundtrigger_row = ui_show_text(soundtrigger_row, 0, "初始化失败，尝试重新测试！");
    gr_flip();
    sleep(1);
  } else {
    ui_clear_rows(soundtrigger_row, 1);
    ui_set_color(UI_COLOR_GREEN);
    ui_show_text(soundtrigger_row, 0, "初始化完成，按“开始”按键，开始语音识别...");
    gr_flip();
    int answer;
    do {
      answer = ui_handle_button(nullptr, "开始", nullptr);
    } while (answer == RESULT_PASS);
    ui_clear_rows(soundtrigger_row, 1);
    if (answer == 4) {
      ui_set_color(UI_COLOR_GREEN);
      soundtrigger_row = ui_show_text(soundtrigger_row, 0, "正在进行检测...");
      gr_flip();
      send_playback(1);
      pthread_t reader, timer;
      bool reader_started = false;
      soundtrigger_test_start_recognition(&reader, &reader_started);
      soundtrigger_running = true;
      bool timer_started = pthread_create(&timer, nullptr, tik_tok, nullptr) == 0;
      result = ui_handle_button("成功", nullptr, "失败");
      {
        std::lock_guard<std::mutex> lock(tik_tok_mutex);
        soundtrigger_running = false;
      }
      tik_tok_changed.notify_all();
      if (ioctl(dsp_fd, kStopRecognition, 0) == 0) FT_LOGD("stop recogniton success! %d IN\n", __LINE__);
      soundtrigger_stopped = true;
      FT_LOGD("write:%s", kStopText);
      SendAudioTestCmd(kStopText, static_cast<int>(strlen(kStopText)));
      if (reader_started) pthread_join(reader, nullptr);
      if (timer_started) pthread_join(timer, nullptr);
    }
  }

  if (result == RESULT_PASS) {
    ui_set_color(UI_COLOR_GREEN);
    ui_show_text(soundtrigger_row, 0, "测试成功!");
  } else {
    ui_set_color(UI_COLOR_RED);
    ui_show_text(soundtrigger_row, 0, "测试失败!");
  }
  gr_flip();
  sleep(1);

  if (micbias_ctl) mixer_ctl_set_value(micbias_ctl, 0, 0);
  if (dsp_fd >= 0 && write(dsp_fd, "0", 1) != 1) FT_LOGE(11, "write dsp  error! %d IN\n", __LINE__);
  if (dsp_mixer) mixer_close(dsp_mixer);
  dsp_mixer = nullptr;
  micbias_ctl = nullptr;
  if (dsp_fd >= 0) close(dsp_fd);
  dsp_fd = -1;
  save_result(CASE_TEST_SOUNDTRIGGER, result);
  return result;
}
