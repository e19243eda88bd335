// The key queue, the input thread and the result buttons.
//
// All operator input reaches the program as key codes in one queue of 256:
// the input thread reads every input device, lets the touch layer turn
// taps into key codes, turns trackball movement into up and down keys,
// drops key bounce and queues the codes; screens take them with
// ui_wait_key, test screens mostly through ui_handle_button, and test
// workers end a screen by queueing a synthetic key with ui_push_key.
#include <errno.h>
#include <pthread.h>
#include <sys/time.h>
#include <time.h>

#include "base/log.h"
#include "base/results.h"
#include "graphics/graphics.h"
#include "ui/ui.h"
#include "ui/ui_internal.h"

int hide_pass_button;
int touch_pass_lock;
int virtual_key_lock;

// ---- the queue -------------------------------------------------------------

static pthread_mutex_t key_queue_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t key_queue_cond = PTHREAD_COND_INITIALIZER;
static int key_queue[kKeyQueueSize];
static int key_queue_len;
static int key_queue_waiters;

// The caller holds key_queue_mutex. A full queue drops the key.
static void append_key_locked(int code) {
  if (key_queue_len < kKeyQueueSize) key_queue[key_queue_len++] = code;
}

void ui_queue_key(int code) {
  pthread_mutex_lock(&key_queue_mutex);
  append_key_locked(code);
  pthread_cond_signal(&key_queue_cond);
  pthread_mutex_unlock(&key_queue_mutex);
}

void ui_clear_key_queue() {
  pthread_mutex_lock(&key_queue_mutex);
  key_queue_len = 0;
  pthread_mutex_unlock(&key_queue_mutex);
}

bool ui_key_wait_pending() {
  pthread_mutex_lock(&key_queue_mutex);
  bool waiting = key_queue_waiters > 0;
  pthread_mutex_unlock(&key_queue_mutex);
  return waiting;
}

int ui_wait_key(timespec* deadline) {
  pthread_mutex_lock(&key_queue_mutex);
  int rc = 0;
  ++key_queue_waiters;
  while (key_queue_len == 0) {
    // Each wait moves the deadline on, so a caller looping on the time-out
    // waits without limit, one second per round.
    deadline->tv_sec += 1;
    rc = pthread_cond_timedwait(&key_queue_cond, &key_queue_mutex, deadline);
    if (rc != 0) break;
  }
  --key_queue_waiters;
  if (rc != 0) {
    // A key that came just as the wait timed out stays for the next call.
    pthread_mutex_unlock(&key_queue_mutex);
    return rc;
  }
  int code = key_queue[0];
  for (int i = 1; i < key_queue_len; ++i) key_queue[i - 1] = key_queue[i];
  --key_queue_len;
  pthread_mutex_unlock(&key_queue_mutex);
  return code;
}

void ui_push_key(int kind) {
  pthread_mutex_lock(&key_queue_mutex);
  switch (kind) {
    case 0:
      append_key_locked(UI_KEY_BACK);
      break;
    case 1:
      append_key_locked(UI_KEY_VOLUME_DOWN);
      break;
    case 2:
      append_key_locked(UI_KEY_POWER);
      break;
    default:
      break;
  }
  pthread_cond_signal(&key_queue_cond);
  pthread_mutex_unlock(&key_queue_mutex);
}

// ---- the input thread ------------------------------------------------------

// Trackball travel needed for one up or down key.
static constexpr int kTrackballStep = 4;
// Presses of the same key closer than this are bounce.
static constexpr long kDebounceMicros = 200000;
static constexpr int kMaxKeyCode = 767;

// Only the input thread touches these.
static int rel_accumulator;
static bool last_key_valid;
static int last_key_code;
static timeval last_key_time;

void ui_process_input_event(int fd, input_event* event, const timeval& now) {
  if (fd != -1) setup_virtual_keys(fd, event);

  int code = 0;
  int value = 0;
  switch (event->type) {
    case EV_SYN:
      return;
    case EV_REL:
      if (event->code != REL_Y) return;
      rel_accumulator += event->value;
      if (rel_accumulator >= kTrackballStep) {
        code = UI_KEY_DOWN;
      } else if (rel_accumulator <= -kTrackballStep) {
        code = UI_KEY_UP;
      } else {
        return;
      }
      value = 1;
      break;
    case EV_KEY:
      rel_accumulator = 0;
      if (event->code > kMaxKeyCode) return;
      code = event->code;
      value = event->value;
      break;
    default:
      rel_accumulator = 0;
      return;
  }

  if (last_key_valid && value == 1 && code == last_key_code) {
    long elapsed = (now.tv_sec - last_key_time.tv_sec) * 1000000L +
                   (now.tv_usec - last_key_time.tv_usec);
    // Bounce is dropped before the accumulator is reset: trackball travel
    // that made a dropped key stays counted, and the next movement after
    // the 200 ms makes the key.
    if (elapsed >= 0 && elapsed < kDebounceMicros) return;
  }
  if (value == 1) {
    last_key_valid = true;
    last_key_code = code;
    last_key_time = now;
  }

  pthread_mutex_lock(&key_queue_mutex);
  // Releases are not queued; presses and auto-repeats are.
  if (value >= 1) {
    append_key_locked(code);
    pthread_cond_signal(&key_queue_cond);
  }
  pthread_mutex_unlock(&key_queue_mutex);
  rel_accumulator = 0;
}

void* ui_input_thread(void*) {
  for (;;) {
    input_event event{};
    int fd = ev_get_input(&event, 0);
    timeval now{};
    gettimeofday(&now, nullptr);
    ui_process_input_event(fd, &event, now);
  }
  return nullptr;
}

// ---- result buttons --------------------------------------------------------

// The filter rules shared by the two button waits: true when the key must
// be ignored on this screen.
static bool button_key_rejected(int key, const char* pass_label, const char* middle_label,
                                const char* fail_label) {
  if (hide_pass_button == 1 && (key == KEY_VIR_PASS || key == UI_KEY_VOLUME_DOWN)) return true;
  if ((key == KEY_VIR_PASS || key == KEY_VIR_FAIL || key == KEY_VIR_NEXT_PAGE) &&
      virtual_key_lock == 1) {
    return true;
  }
  if (key == KEY_VIR_PASS && pass_label == nullptr) return true;
  if ((key == KEY_VIR_NEXT_PAGE || key == UI_KEY_VOLUME_UP) && middle_label == nullptr) return true;
  if (key == KEY_VIR_FAIL && fail_label == nullptr) return true;
  if (key == KEY_VIR_PASS && touch_pass_lock == 1) return true;
  return false;
}

// Steps shared by the two waits: draw the buttons asked for, present, and
// drop keys pressed before the screen was shown. A hidden pass button is
// drawn as no pass button, which paints its square with the background.
static timespec start_button_wait(const char* pass_label, const char* middle_label,
                                  const char* fail_label) {
  timespec deadline{time(nullptr), 0};
  if (pass_label != nullptr || middle_label != nullptr || fail_label != nullptr) {
    ui_draw_buttons(hide_pass_button == 1 ? nullptr : pass_label, middle_label, fail_label);
    gr_flip();
  }
  ui_clear_key_queue();
  return deadline;
}

int ui_handle_button(const char* pass_label, const char* middle_label, const char* fail_label) {
  timespec deadline = start_button_wait(pass_label, middle_label, fail_label);
  FT_LOGD("mmitest waite key");
  int result = -1;
  while (result < 0) {
    int key = ui_wait_key(&deadline);
    if (key == UI_WAIT_TIMEOUT) continue;
    FT_LOGD("mmitest key=%d", key);
    if (button_key_rejected(key, pass_label, middle_label, fail_label)) continue;
    switch (key) {
      case KEY_VIR_PASS:
        FT_LOGD("mmitest vir pass solved");
        result = RESULT_PASS;
        break;
      case KEY_VIR_FAIL:
        FT_LOGD("mmitest key vir fail solved");
        result = RESULT_FAIL;
        break;
      case KEY_VIR_NEXT_PAGE:
        FT_LOGD("mmitest key vir next page solved");
        result = 4;
        break;
      case UI_KEY_VOLUME_DOWN:
        FT_LOGD("mmitest keyVD solved");
        result = RESULT_PASS;
        break;
      case UI_KEY_VOLUME_UP:
        FT_LOGD("mmitest keyVU solved");
        result = 5;
        break;
      case UI_KEY_POWER:
        FT_LOGD("mmitest keyP solved");
        result = RESULT_FAIL;
        break;
      case UI_KEY_BACK:
        FT_LOGD("mmitest keybk solved");
        result = 0;
        break;
      default:
        break;
    }
  }
  hide_pass_button = 0;
  return result;
}

int ui_wait_button_key(const char* pass_label, const char* middle_label, const char* fail_label) {
  timespec deadline = start_button_wait(pass_label, middle_label, fail_label);
  int key = UI_WAIT_TIMEOUT;
  while (key == UI_WAIT_TIMEOUT) key = ui_wait_key(&deadline);
  int result = button_key_rejected(key, pass_label, middle_label, fail_label) ? -1 : key;
  hide_pass_button = 0;
  return result;
}
