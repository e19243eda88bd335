// The SIM card test: asks the modem on each SIM channel whether a usable
// card sits in that slot ("AT+EUICC?", state 0 is a good card), shows one
// label and one verdict line per slot and decides pass or fail by itself.
// It exists as the interactive screen test_sim_start with its worker
// sim_check_thread, and as the silent pre-test test_sim_pretest of the
// automatic run. Both store their verdict under the SIM card case.
//
// A SIM channel descriptor is 0 until modem start-up has opened it (and
// start-up never keeps a descriptor that is not greater than 0), so a slot
// whose descriptor is not greater than 0 has no channel yet: it is counted
// as bad without an exchange, rather than sending the query to standard
// input and reading whatever comes back from there.
#include <pthread.h>
#include <unistd.h>

#include <cstring>

#include "base/log.h"
#include "base/results.h"
#include "graphics/graphics.h"
#include "modem/modem.h"
#include "modem/telephony.h"
#include "ui/ui.h"

// ---- constants -------------------------------------------------------------

static constexpr const char* kTitle = "- SIM卡";
static constexpr int kReplySize = 512;  // 511 reply bytes and the NUL
static constexpr int kFirstRow = 5;
static constexpr int kSlotChannels = 2;  // at_channel_fd has one per slot
static constexpr const char* kSlotLabels[kSlotChannels] = {"检测SIM卡1", "检测SIM卡2"};

// ---- state -----------------------------------------------------------------

std::atomic<bool> sim_check_running;

// ---- slot query ------------------------------------------------------------

int sim_parse_state(char* reply) {
  char* cursor = std::strstr(reply, "EUICC");
  if (cursor == nullptr) return -1;
  int state = -1;
  if (at_skip_past_colon(&cursor) < 0) return -1;
  if (at_next_int(&cursor, &state) < 0) return -1;
  return state;
}

// The state of slot `index` (from 0), logged under `func` with the worker's
// or the pre-test's texts. A slot without an open channel, or beyond the
// channels there are, is -1.
static int sim_query_slot(int index, const char* func, bool pretest) {
  int state = -1;
  int fd = index >= 0 && index < kSlotChannels ? at_channel_fd[index].load() : -1;
  if (fd <= 0) {
    FT_LOGD_AS(func, "mmitest sim%d has no open channel (fd %d)", index, fd);
  } else {
    char reply[kReplySize];
    int n = modem_send_at(fd, "AT+EUICC?", reply, kReplySize - 1, 0);
    if (n >= 0) {
      reply[n] = '\0';
      const char* line = std::strstr(reply, "EUICC");
      if (pretest) {
        FT_LOGD_AS(func, "test_sim_pretest   line =%s", line != nullptr ? line : "");
      } else {
        FT_LOGD_AS(func, "sim_check_thread line =%s", line != nullptr ? line : "");
      }
      state = sim_parse_state(reply);
    }
  }
  if (pretest) {
    FT_LOGD_AS(func, "mmitest get sim%d, state=%d", index, state);
  } else {
    FT_LOGD_AS(func, "get sim%d, state=%d", index, state);
  }
  return state;
}

// ---- worker ----------------------------------------------------------------

static void* sim_check_thread(void*) {
  const int count = modem_count.load();
  // Slots past the two channels have no label and no channel; they stay
  // untested and the verdict (good slots == count) fails.
  const int slots = count < 0 ? 0 : (count > kSlotChannels ? kSlotChannels : count);
  int row = kFirstRow;
  int good = 0;
  for (int i = 0; i < slots; ++i) {
    if (!sim_check_running) return nullptr;
    int state = sim_query_slot(i, "sim_check_thread", false);
    ui_set_color(UI_COLOR_WHITE);
    int result_row = ui_show_text(row + 1, 0, kSlotLabels[i]);
    if (state != 0) {
      ui_set_color(UI_COLOR_RED);
      row = ui_show_text(result_row, 0, "失败");
    } else {
      ui_set_color(UI_COLOR_GREEN);
      row = ui_show_text(result_row, 0, "成功");
      ++good;
    }
  }

  const bool pass = good == count;
  ui_set_color(pass ? UI_COLOR_GREEN : UI_COLOR_RED);
  ui_show_text(row + 1, 0, pass ? "测试成功!" : "测试失败!");
  // The screen's button wait empties the key queue when it starts, so the
  // verdict key goes in only once that wait is under way; an operator who
  // decided first has ended the wait, and gets no second key.
  while (sim_check_running && !ui_key_wait_pending()) usleep(1000);
  if (sim_check_running) ui_push_key(pass ? UI_PUSH_PASS : UI_PUSH_FAIL);

  ui_clear_rows(4, 1);
  ui_set_color(UI_COLOR_WHITE);
  ui_show_text(4, 0, "检测结果：");
  gr_flip();
  sleep(1);
  return nullptr;
}

// ---- entry functions -------------------------------------------------------

int test_sim_start() {
  const bool lte = modem_is_lte();
  ui_clear_screen();
  ui_show_title(kTitle);
  ui_set_color(UI_COLOR_WHITE);
  if (lte && !modem_init_done) {
    // The LTE modem opens its cards during start-up; asking before that
    // ends would report good cards as missing.
    ui_show_text(2, 0, "后台正在打开SIM卡,请稍候测试");
    gr_flip();
    sleep(1);
    return RESULT_NOT_TESTED;
  }

  ui_show_text(2, 0, "检测SIM卡中...");
  gr_flip();
  sim_check_running = true;
  pthread_t worker;
  const bool started = pthread_create(&worker, nullptr, sim_check_thread, nullptr) == 0;
  int result = ui_handle_button(nullptr, nullptr, nullptr);
  sim_check_running = false;
  if (started) pthread_join(worker, nullptr);
  save_result(CASE_TEST_SIMCARD, result);
  return result;
}

int test_sim_pretest() {
  const int count = modem_count.load();
  // A count beyond the two channels fails: those slots cannot be asked.
  int result = count > kSlotChannels ? RESULT_FAIL : RESULT_PASS;
  for (int i = 0; i < count && i < kSlotChannels; ++i) {
    if (sim_query_slot(i, __func__, true) != 0) result = RESULT_FAIL;
  }
  save_result(CASE_TEST_SIMCARD, result);
  return result;
}
