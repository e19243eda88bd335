// The two audio command paths the audio screens share: the modem's voice
// loop (AT+ZKVLOOP) and the audio service's control pipe, and the headset
// jack readings the headset and FM screens share.

// ---- includes ----
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "modem/modem.h"
#include "tests/audio/audio_tests.h"
#include "ui/ui.h"

// ---- constants ----
// A full pipe is retried once the service has made room; a service that
// makes none in this many waits of kPipeWaitMs is given up on.
static constexpr int kPipeWaitMs = 100;
static constexpr int kPipeMaxWaits = 50;

// ---- voice loop ----
void format_audio_loop_command(char* out, int en, int mode, int vol, int type, int format, int delay) {
  snprintf(out, kAudioAtCommandSize, "AT+ZKVLOOP=%d,%d,%d,%d,%d,%d", en, mode, vol, type, format, delay);
}

int at_cmd_audio_loop(int en, int mode, int vol, int type, int format, int delay) {
  if (vol > 9) vol = 9;
  FT_LOGD("mmitest en:%d,mode:%d,vol:%d,type:%d,format:%d,delay:%d", en, mode, vol, type, format, delay);
  char command[kAudioAtCommandSize];
  format_audio_loop_command(command, en, mode, vol, type, format, delay);
  modem_send_at(-1, command, nullptr, 0, 0);
  return 0;
}

int at_cmd_change_outindevice(int outdevice, int indevice) {
  FT_LOGD("mmitest:outdevice:%d,indevice:%d", outdevice, indevice);
  char command[kAudioAtCommandSize];
  snprintf(command, sizeof command, "AT+ZKVLOOP=4,,,,,,%d,%d", outdevice, indevice);
  modem_send_at(-1, command, nullptr, 0, 0);
  return 0;
}

// ---- control pipe ----
int SendAudioTestCmd(const char* text, int length) {
  if (text == nullptr || length < 0) return -1;
  int fd = open(kAudioPipe, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) fd = open(kAudioPipeData, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  int remaining = length;
  int written = 0;
  int last = 0;
  int waits = 0;
  while (remaining > 0) {
    ssize_t n = write(fd, text + written, static_cast<size_t>(remaining));
    last = static_cast<int>(n);
    if (n > 0) {
      written += static_cast<int>(n);
      remaining -= static_cast<int>(n);
      waits = 0;
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR) && waits < kPipeMaxWaits) {
      FT_LOGD("pipe_write_warning ret is %d", last);
      // Wait for the service to make room rather than spin on a full pipe.
      if (errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, kPipeWaitMs);
        ++waits;
      }
      continue;
    }
    FT_LOGE(__LINE__, "pipe write error ,bytes read is %d", written);
    break;
  }
  close(fd);
  return written > 0 ? written : last;
}

void audio_queue_key(int kind, const std::atomic<bool>& running) {
  while (running && !ui_key_wait_pending()) usleep(1000);
  ui_push_key(kind);
}

// ---- headset jack ----
int headset_parse_state(const char* bytes, int length) {
  char text[9];
  int n = length < 0 ? 0 : (length > 8 ? 8 : length);
  memcpy(text, bytes, static_cast<size_t>(n));
  text[n] = '\0';
  return atoi(text);  // at most 8 characters: never out of an int's range
}

int headset_read_node(int fd, int* state) {
  char bytes[8];
  ssize_t n = pread(fd, bytes, sizeof bytes, 0);
  if (n < 0) return -1;
  *state = headset_parse_state(bytes, static_cast<int>(n));
  return 0;
}

int headset_keypressed(const input_event& event) {
  if (event.type == EV_KEY && (event.code == KEY_MEDIA || event.code == KEY_END)) return event.value;
  return -1;
}

int handle_headset_input(const input_event& event, HeadsetEventState* state) {
  if (event.type == EV_KEY) {
    state->key_event = true;
    if (event.code == KEY_END || event.code == KEY_VOLUMEDOWN || event.code == KEY_VOLUMEUP ||
        event.code == KEY_MEDIA) {
      state->button = event.value;
      return event.value;
    }
  } else if (event.type == EV_SW) {
    state->switch_event = true;
    if (event.code == SW_HEADPHONE_INSERT) {
      state->jack = event.value;
      return event.value;
    }
    if (event.code == SW_MICROPHONE_INSERT) {
      state->mic = event.value;
      return event.value;
    }
  }
  return -1;
}
