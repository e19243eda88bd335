// The headset test: follows the headset jack, tells the operator whether a
// headset is in and whether it has a microphone, loops a microphone to the
// headset so the operator can speak and listen, and shows the headset
// button as it is pressed and released. Three button changes pass the test
// by itself; otherwise the operator answers, pass only while a headset is
// in (the pass button is hidden while none is).
//
// A worker does all the watching, one of two ways by the kernel: with the
// jack's switch node, the node gives the jack state, "headset-keyboard" the
// button, and the modem's voice loop carries the sound; without it, the
// configured jack (Hde) and button (Hdk) input devices report both, and
// the audio service's DSP loop carries the sound.

// ---- includes ----
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "base/results.h"
#include "graphics/graphics.h"
#include "tests/audio/audio_tests.h"
#include "tests/sensors/sensors_tests.h"
#include "ui/ui.h"

// ---- constants ----
static constexpr int kFirstRow = 2;
static constexpr int kWaitMs = 500;
static constexpr useconds_t kNoHeadsetPause = 200 * 1000;
static constexpr int kChangesToPass = 3;
static constexpr const char* kButtonDevice = "headset-keyboard";
static constexpr const char* kJackDeviceLabel = "zelkphone-Jack";
static constexpr const char* kButtonText = "耳机按键状态:";
static constexpr const char* kLoopWithMic =
    "test_out_stream_route=%d;test_in_stream_route=0x80000010;dsploop_type=1;dsp_loop=1;";
static constexpr const char* kLoopBuiltInMic =
    "test_out_stream_route=%d;test_in_stream_route=0x80000004;dsploop_type=1;dsp_loop=1;";
static constexpr int kRouteHeadset = 4;
static constexpr int kRouteHeadphone = 8;

// ---- state ----
// Set by the entry function before the worker starts, cleared once the
// operator has answered; the worker reads it in its waits.
static std::atomic<bool> headset_running;
static int headset_status = -1;  // jack state (node number, or headphone switch)
static int headset_key = -1;     // button state

// What the worker has on screen: the last row written and the button row.
struct HeadsetScreen {
  int last_row = kFirstRow;
  int button_row = -1;
  int changes = 0;
};

// ---- worker ----
// Clears what an earlier state left, from row 2 down to the last row.
static void clear_state_rows(HeadsetScreen* s) {
  if (s->last_row >= kFirstRow) ui_clear_rows(kFirstRow, s->last_row - kFirstRow + 1);
  ui_set_color(UI_COLOR_WHITE);
  s->last_row = kFirstRow;
  s->button_row = -1;
}

// One text row in the current colour; remembers the row.
static int show_row(HeadsetScreen* s, int row, const char* text) {
  int next = ui_show_text(row, 0, text);
  s->last_row = next - 1 > s->last_row ? next - 1 : s->last_row;
  return next;
}

static void show_button(HeadsetScreen* s, int value) {
  if (s->button_row < 0) return;
  char text[64];
  snprintf(text, sizeof text, "%s%s", kButtonText, value == 1 ? "按下" : "释放");
  ui_clear_rows(s->button_row, 1);
  ui_set_color(UI_COLOR_WHITE);
  show_row(s, s->button_row, text);
}

// The screen of one jack state: 0 none, 1 with microphone, 2 without.
// `event_way` draws "without microphone" in red and no button line.
static void show_jack_state(HeadsetScreen* s, int state, bool event_way) {
  clear_state_rows(s);
  if (state == 0) {
    ui_set_color(UI_COLOR_RED);
    show_row(s, kFirstRow, "请插入耳机!");
    hide_pass_button = 1;  // first: a hidden pass button is painted over
    ui_draw_buttons(nullptr, nullptr, "失败");
    return;
  }
  int row = show_row(s, kFirstRow, "耳机已插入!");
  bool mic = state == 1;
  if (!mic && event_way) ui_set_color(UI_COLOR_RED);
  row = show_row(s, row, mic ? "耳机带有麦克风" : "耳机不带麦克风");
  ui_set_color(UI_COLOR_WHITE);
  row = show_row(s, row, "麦克风与耳机回路测试中....");
  if (mic || !event_way) {
    s->button_row = row;
    show_button(s, 0);
  }
  hide_pass_button = 0;
  ui_draw_buttons("成功", nullptr, "失败");
}

static void send_loop_text(const char* format, int route) {
  char text[160];
  int length = snprintf(text, sizeof text, format, route);
  FT_LOGD("write:%s", text);
  SendAudioTestCmd(text, length);
}

static void send_plain_text(const char* text) {
  FT_LOGD("write:%s", text);
  SendAudioTestCmd(text, static_cast<int>(strlen(text)));
}

// Reads one whole record; false (logged) for a short read.
static bool read_record(int fd, input_event* event) {
  ssize_t n = read(fd, event, sizeof *event);
  if (n != static_cast<ssize_t>(sizeof *event)) {
    FT_LOGD("read event too small %d", static_cast<int>(n));
    return false;
  }
  FT_LOGD("type=%d; value=%d; code=%d\n", event->type, event->value, event->code);
  return true;
}

static void check_headset_by_node() {
  headset_status = -1;
  headset_key = -1;
  HeadsetScreen screen;
  int node = open(kHeadsetNode, O_RDONLY | O_CLOEXEC);
  int keys = -1;
  if (node < 0) {
    FT_LOGE(1, "open %s fail", kHeadsetNode);
  } else if ((keys = get_sensor_name(kButtonDevice)) < 0) {
    FT_LOGD("open %s fail", kButtonDevice);
  } else {
    while (headset_running) {
      int value = headset_status;
      if (headset_read_node(node, &value) < 0) FT_LOGE(2, "read fd fail error");
      FT_LOGD("%d-%d", value, headset_status);
      if (value != headset_status) {
        headset_status = value;
        if (value >= 0 && value <= 2) show_jack_state(&screen, value, false);
        if (value == 1) {
          at_cmd_audio_loop(1, 2, 8, 2, 3, 0);
          at_cmd_change_outindevice(4, 4);
        } else if (value == 2) {
          at_cmd_audio_loop(1, 4, 8, 2, 3, 0);
          at_cmd_change_outindevice(4, 1);
        } else if (value == 0) {
          at_cmd_audio_loop(0, 0, 0, 0, 0, 0);
        }
        gr_flip();
      }
      if (headset_status < 1) {
        if (headset_key != 1) headset_key = -1;
        usleep(kNoHeadsetPause);
      } else {
        pollfd p{keys, POLLIN, 0};
        if (poll(&p, 1, kWaitMs) > 0) {
          input_event event{};
          int ret = -1;
          if (read_record(keys, &event)) ret = headset_keypressed(event);
          FT_LOGD("ret=%d", ret);
          if (ret >= 0 && ret != headset_key) {
            headset_key = ret;
            if (ret == 0 || ret == 1) {
              show_button(&screen, ret);
              ++screen.changes;
            }
            gr_flip();
          }
        }
      }
      if (screen.changes >= kChangesToPass) break;
    }
  }
  at_cmd_audio_loop(0, headset_status == 2 ? 4 : 2, 8, 2, 3, 0);
  if (node >= 0) close(node);
  if (keys >= 0) close(keys);
  audio_queue_key(UI_PUSH_PASS, headset_running);
}

// Opens a configured device, or shows its fixed name in red and queues
// the fail key.
static int open_configured(const char* name, const char* label, const char* marker, HeadsetScreen* s) {
  FT_LOGD("%s", marker);
  int fd = get_sensor_name(name);
  if (fd >= 0) return fd;
  audio_queue_key(UI_PUSH_FAIL, headset_running);
  ui_set_color(UI_COLOR_RED);
  show_row(s, kFirstRow, label);
  gr_flip();
  sleep(1);
  return -1;
}

static void check_headset_by_event() {
  FT_LOGD("mmitest HEK_DEV_NAME = %s; HED_DEV_NAME = %s", HEK_DEV_NAME, HED_DEV_NAME);
  HeadsetScreen screen;
  HeadsetEventState st;
  headset_status = -1;
  headset_key = -1;
  int keys = -1, jack = -1;
  if (HEK_DEV_NAME[0] == '\0') {
    FT_LOGD("mmitest get headset keyboard event %s failed", HEK_DEV_NAME);
  } else {
    keys = open_configured(HEK_DEV_NAME, kButtonDevice, "++++++++++++++++", &screen);
  }
  if (HED_DEV_NAME[0] == '\0') {
    FT_LOGD("mmitest get headset jack event %s failed", HED_DEV_NAME);
  } else {
    jack = open_configured(HED_DEV_NAME, kJackDeviceLabel, "------------------", &screen);
  }
  clear_state_rows(&screen);
  ui_set_color(UI_COLOR_RED);
  show_row(&screen, kFirstRow, "请重新插入耳机");
  gr_flip();
  // Nothing to watch: the worker ends at once (the fail key is queued).
  bool watching = keys >= 0 || jack >= 0;
  while (watching && headset_running && screen.changes < kChangesToPass) {
    pollfd p[2] = {{jack, POLLIN, 0}, {keys, POLLIN, 0}};
    if (poll(p, 2, kWaitMs) <= 0) continue;
    int fd = (p[0].revents & POLLIN) ? jack : keys;
    if (fd < 0 || !(p[fd == jack ? 0 : 1].revents & POLLIN)) {
      // A device that hung up (removed): stop watching it.
      if (p[0].revents & (POLLHUP | POLLERR)) { close(jack); jack = -1; }
      if (p[1].revents & (POLLHUP | POLLERR)) { close(keys); keys = -1; }
      watching = keys >= 0 || jack >= 0;
      continue;
    }
    input_event event{};
    if (!read_record(fd, &event)) continue;
    int tmp = handle_headset_input(event, &st);
    headset_status = st.jack;
    headset_key = st.button;
    FT_LOGD("headset event: tmp= %d, headset_status_event= %d, headset_status= %d, headset_mic_status= %d, "
            "headset_key_event= %d, headset_key= %d",
            tmp, st.switch_event ? 1 : 0, st.jack, st.mic, st.key_event ? 1 : 0, st.button);
    if (event.type == EV_KEY || event.type == EV_SW) continue;
    // The record that closes a report.
    if (st.switch_event) {
      if (st.jack == 1 && st.mic == 1) {
        show_jack_state(&screen, 1, true);
        send_loop_text(kLoopWithMic, kRouteHeadset);
      } else if (st.jack == 1) {
        show_jack_state(&screen, 2, true);
        send_loop_text(kLoopBuiltInMic, kRouteHeadphone);
      } else if (st.jack == 0) {
        show_jack_state(&screen, 0, true);
        send_plain_text("dsp_loop=0");
      } else {
        clear_state_rows(&screen);
        show_row(&screen, kFirstRow, "请重新插入耳机");
      }
      st.switch_event = false;
      st.jack = -1;
      st.mic = -1;
    }
    if (st.key_event) {
      if (st.button == 0 || st.button == 1) {
        if (screen.button_row < 0) screen.button_row = screen.last_row + 1;
        show_button(&screen, st.button);
        ++screen.changes;
      }
      st.key_event = false;
      st.button = -1;
    }
    gr_flip();
  }
  send_plain_text("dsp_loop=0;");
  if (keys >= 0) close(keys);
  if (jack >= 0) close(jack);
  audio_queue_key(UI_PUSH_PASS, headset_running);
}

static void* headset_thread(void*) {
  // The first state is drawn over the wait's buttons, never under them:
  // the wait draws its buttons by hide_pass_button when it starts, and a
  // wait that read the flag before this thread cleared it but drew after
  // this thread's pass button painted the button out for good.
  while (headset_running && !ui_key_wait_pending()) usleep(1000);
  if (access(kHeadsetNode, F_OK) == 0) {
    check_headset_by_node();
  } else {
    check_headset_by_event();
  }
  return nullptr;
}

// ---- entry function ----
int test_headset_start() {
  ui_clear_screen();
  ui_show_title("- 耳机");
  gr_flip();
  headset_running = true;
  hide_pass_button = 1;
  pthread_t worker;
  bool started = pthread_create(&worker, nullptr, headset_thread, nullptr) == 0;
  if (!started) FT_LOGE(3, "mmitest create headset thread failed");
  int result = ui_handle_button("成功", nullptr, "失败");
  headset_running = false;
  if (started) pthread_join(worker, nullptr);
  save_result(CASE_TEST_HEADSET, result);
  hide_pass_button = 0;
  return result;
}
