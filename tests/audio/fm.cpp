// The FM radio test: the receiver needs a wired headset as its antenna, so
// the test first waits for one, then powers the radio up through /dev/fm,
// seeks the first station up from 87.5 MHz, tunes to it, reads the signal
// strength, powers the radio down and decides: pass at -105 dBm or
// stronger. A worker does the work and queues its own verdict; the
// operator can always answer first.

// ---- includes ----
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "base/results.h"
#include "graphics/graphics.h"
#include "tests/audio/audio_tests.h"
#include "tests/sensors/sensors_tests.h"
#include "ui/ui.h"

// ---- constants ----
static constexpr const char* kFmDevice = "/dev/fm";
static constexpr int kStartFreq = 875;  // 87.5 MHz, in 100 kHz
static constexpr unsigned long kFmPowerUp = 0xC004F500;
static constexpr unsigned long kFmPowerDown = 0xC004F501;
static constexpr unsigned long kFmTune = 0xC004F502;
static constexpr unsigned long kFmSeek = 0xC004F503;
static constexpr unsigned long kFmGetRssi = 0xC004F507;
// Compared with the strength without its minus sign, so a larger number is a weaker signal: 105
// passes and 106 fails.
static constexpr int kWeakest = 105;  // -105 dBm
// Longest stay in one poll of the jack device, and so the longest that wait takes to notice that
// fm_running was cleared.
static constexpr int kWaitMs = 500;
// Between two reads of the jack node while no headset is in.
static constexpr useconds_t kHeadsetPoll = 200 * 1000;
static constexpr const char* kJackDeviceLabel = "zelkphone-Jack";

// ---- state ----
static std::atomic<int> fm_row{2};
// Set before the worker starts and cleared once the operator has answered. The worker's waits
// watch it, which is what lets the join in test_fm_start return.
static std::atomic<bool> fm_running;
static int fm_fd = -1;
// -1 means not open; fm_check_headset relies on this to refuse a second open or a second close.
static int fm_headset_fd = -1;

// The 8-byte parameter block of every request.
struct FmBlock {
  // 16-bit values sit low byte first: the frequency at offset 4 for power-up and tune, at offset 6
  // for seek. The strength comes back in the first four bytes.
  uint8_t b[8];
};

// ---- worker ----
int fm_check_headset(int command, int* out) {
  // Command 1 opens the node, 2 reads it into `out`, 0 closes it, and they must come in that
  // order. Only 2 touches `out`, so the others may pass null. An unknown command is logged and
  // returns 0.
  switch (command) {
    case 1:
      if (fm_headset_fd >= 0) {
        FT_LOGD("headset device already open !");
        return -1;
      }
      fm_headset_fd = open(kHeadsetNode, O_RDONLY | O_CLOEXEC);
      if (fm_headset_fd < 0) {
        FT_LOGE(1, "headset device open failed!");
        return -1;
      }
      return 0;
    case 2:
      // A failed read leaves `out` as it was, so a caller that is waiting on state 0 simply keeps
      // waiting.
      if (fm_headset_fd < 0 || headset_read_node(fm_headset_fd, out) < 0) {
        FT_LOGD("read fd failed");
        return -1;
      }
      return 0;
    case 0:
      if (fm_headset_fd < 0) {
        FT_LOGD("headset device already close !");
        return -1;
      }
      {
        int rc = close(fm_headset_fd);
        fm_headset_fd = -1;
        return rc;
      }
    default:
      FT_LOGD("In error command: %d", command);
      return 0;
  }
}

void fm_show_headset(int inserted) {
  // fm_row is not advanced here, so repeated prompts and the final "inserted" text replace each
  // other on one row.
  ui_clear_rows(fm_row, 1);
  ui_set_color(inserted ? UI_COLOR_GREEN : UI_COLOR_RED);
  ui_show_text(fm_row, 0, inserted ? "耳机已插入!" : "请插入耳机!");
  gr_flip();
}

static void put_u16(FmBlock* block, int offset, int value) {
  // For example 875 is 0x036B and is stored as 6B, 03.
  block->b[offset] = static_cast<uint8_t>(value & 0xFF);
  block->b[offset + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

static int COM_open_dev() {
  FT_LOGD("COM_open_dev start.");
  fm_fd = open(kFmDevice, O_RDWR | O_CLOEXEC);
  int ret = fm_fd < 0 ? -1 : 0;
  if (fm_fd < 0) FT_LOGE(2, "Open %s failed, %s.", kFmDevice, strerror(errno));
  FT_LOGD("[fd=%d] [ret=%d].", fm_fd, ret);
  return ret;
}

static int COM_pwr_up(int freq) {
  FmBlock block{{0, 1, 1, 0, 0, 0, 0, 0}};
  put_u16(&block, 4, freq);
  int ret = ioctl(fm_fd, kFmPowerUp, &block);
  FT_LOGD("[fd=%d] [ret=%d].", fm_fd, ret);
  return ret;
}

// The block as the tune left it, for the strength request after it.
static FmBlock fm_block;

static int COM_seek(int from, int* found) {
  FmBlock block{{0, 1, 1, 0, 1, 4, 0, 0}};
  put_u16(&block, 6, from);
  int ret = ioctl(fm_fd, kFmSeek, &block);
  // The station comes back in the two bytes that carried the start frequency: DB, 03 is 0x03DB, or
  // 987, which is 98.7 MHz. On failure `found` is not written.
  if (ret == 0) *found = block.b[6] | (block.b[7] << 8);
  return ret;
}

static int COM_tune(int freq) {
  fm_block = FmBlock{{0, 1, 1, 0, 0, 0, 0, 0}};
  put_u16(&fm_block, 4, freq);
  int ret = ioctl(fm_fd, kFmTune, &fm_block);
  if (ret != 0) FT_LOGE(3, "fm tune failed!");
  FT_LOGD("[fd=%d] [freq=%d] [ret=%d].", fm_fd, freq, ret);
  return ret;
}

static int COM_get_rssi(int32_t* rssi) {
  int ret = ioctl(fm_fd, kFmGetRssi, &fm_block);
  // The answer is read from the start of the block that COM_tune filled, so the tune has to come
  // first. `rssi` is left alone when the request fails.
  if (ret == 0) memcpy(rssi, fm_block.b, sizeof *rssi);
  return ret;
}

static int COM_pwr_down() {
  FT_LOGD("power down [type=%d].", 0);
  FmBlock block{{0, 0, 0, 0, 0, 0, 0, 0}};
  int ret = ioctl(fm_fd, kFmPowerDown, &block);
  if (ret != 0) FT_LOGE(4, "fm power down failed!");
  FT_LOGD("[fd=%d] [ret=%d].", fm_fd, ret);
  return ret;
}

static int COM_close_dev() {
  __android_log_print(ANDROID_LOG_INFO, FT_LOG_TAG, "%s: COM_close_dev start.\n", __func__);
  int ret = close(fm_fd);
  fm_fd = -1;
  if (ret != 0) FT_LOGE(5, "fm closed failed!");
  return ret;
}

// The headset part: true once a headset is in and the radio may start.
static bool fm_wait_headset() {
  // Starting from 0 makes a failed first read count as no headset. The node is tried first; the
  // jack's input device is used only when the node cannot be opened.
  int state = 0;
  if (fm_check_headset(1, nullptr) == 0) {
    fm_check_headset(2, &state);
    // Any state other than 0 ends the wait, so a headset without a microphone (2) serves as well
    // as one with it (1).
    while (state == 0 && fm_running) {
      FT_LOGD("mmitest headset out, %d IN", __LINE__);
      fm_show_headset(0);
      usleep(kHeadsetPoll);  // a read of the node every 200 ms, not a spin
      fm_check_headset(2, &state);
      hide_pass_button = 1;  // first: a hidden pass button is painted over
      ui_draw_buttons(nullptr, nullptr, "失败");
      gr_flip();
    }
    if (state == 0) {
      fm_check_headset(0, nullptr);
      hide_pass_button = 0;
      ui_draw_buttons("成功", nullptr, "失败");
      gr_flip();
      ui_push_key(UI_PUSH_FAIL);  // the answer came first: the next wait drops it
      return false;
    }
    hide_pass_button = 0;
    ui_draw_buttons("成功", nullptr, "失败");
    gr_flip();
    if (fm_check_headset(0, nullptr) != 0) {
      FT_LOGD("mmitest close %s failed! %d IN", kHeadsetNode, __LINE__);
      return false;
    }
    return true;
  }

  FT_LOGD("mmitest open %s failed! %d IN", kHeadsetNode, __LINE__);
  hide_pass_button = 1;
  ui_draw_buttons(nullptr, nullptr, "失败");
  gr_flip();
  // With no jack device configured no key is queued: the worker ends and the screen stays until
  // the operator answers.
  if (HED_DEV_NAME[0] == '\0') {
    FT_LOGD("mmitest get headset jack event %s failed", HED_DEV_NAME);
    FT_LOGD("mmitest headset check failed");
    return false;
  }
  FT_LOGD("------------------");
  // What comes back is an open descriptor, polled and read below and closed before this function
  // returns.
  int jack = get_sensor_name(HED_DEV_NAME);
  if (jack < 0) {
    audio_queue_key(UI_PUSH_FAIL, fm_running);
    ui_set_color(UI_COLOR_RED);
    ui_show_text(2, 0, kJackDeviceLabel);
    gr_flip();
    sleep(1);
    hide_pass_button = 0;
    ui_draw_buttons("成功", nullptr, "失败");
    gr_flip();
    FT_LOGD("mmitest headset check failed");
    return false;
  }
  ui_clear_rows(2, 2);
  ui_set_color(UI_COLOR_RED);
  // An input device reports changes only, so a headset that is already in sends no record until it
  // is pulled out and inserted again.
  ui_show_text(2, 0, "请重新插入耳机");
  gr_flip();
  bool headset_in = false;
  while (fm_running && !headset_in) {
    pollfd p{jack, POLLIN, 0};
    // A timeout or an interrupted poll returns to the loop condition, where a cleared fm_running
    // ends the wait.
    if (poll(&p, 1, kWaitMs) <= 0) continue;
    if (!(p.revents & POLLIN)) break;  // the device went away
    input_event event{};
    if (read(jack, &event, sizeof event) != static_cast<ssize_t>(sizeof event)) continue;
    FT_LOGD("type=%d; value=%d; code=%d\n", event.type, event.value, event.code);
    // Only the insertion itself counts. A removal (value 0), a microphone switch record or the
    // record closing a report gives -1 and the wait goes on.
    int ret = (event.type == EV_SW && event.code == SW_HEADPHONE_INSERT && event.value == 1) ? 1 : -1;
    FT_LOGD("ret=%d", ret);
    FT_LOGD("headset event: tmp= %d", ret);
    headset_in = ret == 1;
  }
  hide_pass_button = 0;
  ui_draw_buttons("成功", nullptr, "失败");
  gr_flip();
  close(jack);
  if (!headset_in) FT_LOGD("mmitest headset check failed");
  return headset_in;
}

static int fm_start_radio() {
  // The verdict reaches the screen only as a queued key, since the join discards the worker's
  // return value. The paths that return -1 queue none and leave the answer to the operator.
  FT_LOGD("mmitest headset in, %d IN", __LINE__);
  fm_show_headset(1);
  // Steps below the headset line; from here on fm_row follows the next row that ui_show_text
  // returns.
  fm_row = fm_row + 1;
  ui_clear_rows(fm_row, 1);
  ui_set_color(UI_COLOR_GREEN);
  fm_row = ui_show_text(fm_row, 0, "正在搜台...");
  gr_flip();

  // A failed open shows up in the next step: fm_fd is then -1, the power-up request on it fails,
  // and that branch closes the descriptor only if there is one.
  COM_open_dev();
  if (COM_pwr_up(kStartFreq) != 0) {
    FT_LOGE(6, "fm power up failed.");
    if (fm_fd >= 0 && close(fm_fd) != 0) FT_LOGE(7, "FM close failed!");
    fm_fd = -1;
    FT_LOGD("mmitest open %s failed", kFmDevice);
    return -1;
  }
  int freq = 0;
  if (COM_seek(kStartFreq, &freq) != 0) {
    FT_LOGD("[fd=%d] [ret=%d].", fm_fd, -1);
    // The radio is off and the device closed before the failure is shown, so nothing stays powered
    // while the worker waits to queue its key.
    COM_pwr_down();
    COM_close_dev();
    ui_clear_rows(fm_row, 1);
    gr_flip();
    ui_clear_rows(fm_row, 2);
    ui_set_color(UI_COLOR_RED);
    fm_row = ui_show_text(fm_row, 0, "弱信号，搜台超时");
    fm_row = ui_show_text(fm_row, 0, "收音机测试失败");
    gr_flip();
    FT_LOGD("mmitest get rssi failed");
    sleep(1);
    audio_queue_key(UI_PUSH_FAIL, fm_running);
    return RESULT_FAIL;
  }
  FT_LOGD("mmitest new freq write=%d", freq);
  COM_tune(freq);
  // Stays 0 if the strength request fails, and 0 lies outside the passing range, so a missing
  // reading cannot pass.
  int r = 0;
  int32_t raw = 0;
  int ret = COM_get_rssi(&raw);
  if (ret != 0) {
    FT_LOGE(8, "FM get rssi faild:%d!", ret);
  } else {
    FT_LOGD("mmitest FM get rssi = %d", raw);
    r = raw / 10;  // towards zero; a tenth of any s32 negates safely
  }
  COM_pwr_down();
  if (COM_close_dev() != 0) {
    FT_LOGD("mmitest close %s failed", kFmDevice);
    return -1;
  }
  char text[96];
  ui_clear_rows(fm_row, 1);
  gr_flip();
  ui_set_color(UI_COLOR_GREEN);
  // The frequency is in 100 kHz, so 987 is shown as 98.7.
  snprintf(text, sizeof text, "%s:%d.%dMHz", "设置接收频率", freq / 10, freq % 10);
  fm_row = ui_show_text(fm_row, 0, text);
  snprintf(text, sizeof text, "%s:%d(dBm)", "当前信号强度", -r);
  fm_row = ui_show_text(fm_row, 0, text);
  // Raw 1053 becomes 105, is shown as -105 dBm and passes; raw 1060 becomes 106 and fails.
  bool pass = r >= 1 && r <= kWeakest;
  ui_set_color(pass ? UI_COLOR_GREEN : UI_COLOR_RED);
  snprintf(text, sizeof text, pass ? "%s>=-105(dBm)" : "%s<-105(dBm)", "当前信号强度");
  fm_row = ui_show_text(fm_row, 0, text);
  fm_row = ui_show_text(fm_row, 0, pass ? "收音机测试通过" : "收音机测试失败");
  gr_flip();
  // The result stays readable for a second before the key ends the wait in test_fm_start.
  sleep(1);
  audio_queue_key(pass ? UI_PUSH_PASS : UI_PUSH_FAIL, fm_running);
  return pass ? RESULT_PASS : RESULT_FAIL;
}

static void* fm_start(void*) {
  FT_LOGD("mmitest freq=%d, fm tavok test", kStartFreq);
  long result = fm_wait_headset() ? fm_start_radio() : -1;
  return reinterpret_cast<void*>(result);
}

// ---- entry function ----
int test_fm_start() {
  // An earlier run leaves the row further down the screen.
  fm_row = 2;
  ui_clear_screen();
  ui_show_title("- 收音机");
  gr_flip();
  // Must precede the thread's creation: a worker that found it false would give up its headset
  // wait at once.
  fm_running = true;
  hide_pass_button = 1;
  pthread_t worker;
  bool started = pthread_create(&worker, nullptr, fm_start, nullptr) == 0;
  if (!started) FT_LOGE(9, "mmitest create fm thread failed");
  // The worker has this half second to read the jack and set hide_pass_button before the button
  // wait begins.
  usleep(500 * 1000);
  int result = ui_handle_button("成功", nullptr, "失败");
  // Cleared before the join, or a worker still waiting for a headset would never end. The join
  // keeps the worker from drawing over the next screen; a radio request or sleep in progress is
  // waited out.
  fm_running = false;
  if (started) pthread_join(worker, nullptr);
  save_result(CASE_TEST_FM, result);
  return result;
}
