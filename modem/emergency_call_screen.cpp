// The emergency-call test: switches the modem's protocol stack on, polls
// until the phone is registered with a network, dials 112 as a voice call
// and lets the operator judge by ear. It talks to the modem on the
// emergency-call port, which it opens for the one run, with tel_send_at.
//
// The test itself only ever decides failure (no stack, no network); the
// verdict of a call that went out is the operator's. Once the call is
// dialled it is always hung up ("ATH", then "AT") and the port is always
// closed, whatever the operator chose.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "base/log.h"
#include "base/results.h"
#include "graphics/graphics.h"
#include "modem/modem.h"
#include "modem/telephony.h"
#include "ui/ui.h"

// ---- constants -------------------------------------------------------------

static constexpr const char* kTitle = "- 电话测试";
static constexpr const char* kStackFailed = "打开协议栈失败,请稍后测试";
static constexpr int kReplySize = 512;        // 511 reply bytes and the NUL
static constexpr int kRadioOnTimeoutS = 100;  // the stack may take long to come up
static constexpr int kCommandTimeoutS = 5;
static constexpr int kPollIntervalS = 2;
static constexpr int kPollLimitS = 101;  // polling stops once this much has passed

// Call-site numbers of this file's error lines.
enum : int {
  kSiteOpen = 4301,
  kSiteNoNetwork = 4302,
};

// ---- state -----------------------------------------------------------------

// The emergency-call port for one run; closed when the run ends.
class PortFd {
 public:
  explicit PortFd(int fd) : fd_(fd) {}
  ~PortFd() {
    if (fd_ >= 0) close(fd_);
  }
  PortFd(const PortFd&) = delete;
  PortFd& operator=(const PortFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// ---- registration ----------------------------------------------------------

bool tel_creg_registered(char* reply) {
  char* cursor = std::strstr(reply, "CREG");
  if (cursor == nullptr) return false;
  FT_LOGD_AS("test_tel_start", "+CREG =%s", cursor);
  int mode = 0;
  if (at_skip_past_colon(&cursor) < 0) return false;
  if (at_next_int(&cursor, &mode) < 0) return false;
  FT_LOGD_AS("test_tel_start", "get ps mode=%d", mode);
  if (mode != 2) return false;
  int state = -1;
  if (at_next_int(&cursor, &state) < 0) return false;
  FT_LOGD_AS("test_tel_start", "get ps state=%d", state);
  return state == 1 || state == 5 || state == 8;
}

// ---- steps -----------------------------------------------------------------

static int stack_failed(int message_row) {
  ui_set_color(UI_COLOR_RED);
  ui_show_text(message_row, 0, kStackFailed);
  gr_flip();
  sleep(1);
  return RESULT_FAIL;
}

// Polls "AT+CREG?" every two seconds until registered; false once the
// polling has gone on for more than about 100 s.
static bool wait_registered(int fd) {
  const time_t begin = time(nullptr);
  for (;;) {
    char reply[kReplySize];
    int n = tel_send_at(fd, "AT+CREG?", reply, kReplySize - 1, kCommandTimeoutS);
    reply[n > 0 ? n : 0] = '\0';
    if (tel_creg_registered(reply)) return true;
    sleep(kPollIntervalS);
    if (time(nullptr) - begin >= kPollLimitS) return false;
  }
}

// ---- entry function --------------------------------------------------------

int test_tel_start() {
  ui_clear_screen();
  ui_show_title(kTitle);
  ui_set_color(UI_COLOR_GREEN);
  int row = ui_show_text(2, 0, "112拨打中.....");
  const int message_row = ui_show_text(row, 0, "请注意通话语音");
  gr_flip();

  const char* path = modem_port_path(ModemPort::kEmergency, modem_is_lte());
  FT_LOGD("mmitest tel test %s", path);
  PortFd port(open(path, O_RDWR));
  if (port.get() < 0) {
    FT_LOGE(kSiteOpen, "mmitest tel test failed");
    save_result(CASE_TEST_TEL, RESULT_FAIL);
    return RESULT_FAIL;
  }

  bool stack_on;
  {
    // Start-up holds the lock for its whole query sequence; the radio
    // commands wait for it.
    std::lock_guard<std::mutex> lock(modem_lock);
    tel_send_at(port.get(), "AT+SFUN=2", nullptr, 0, kCommandTimeoutS);
    stack_on = tel_send_at(port.get(), "AT+SFUN=4", nullptr, 0, kRadioOnTimeoutS) >= 0;
  }
  if (!stack_on) {
    int result = stack_failed(message_row);
    save_result(CASE_TEST_TEL, result);
    return result;
  }

  if (!wait_registered(port.get())) {
    FT_LOGE(kSiteNoNetwork, "mmitest tel test failed");
    int result = stack_failed(message_row);
    save_result(CASE_TEST_TEL, result);
    return result;
  }

  tel_send_at(port.get(), "ATD112@1,#;", nullptr, 0, kCommandTimeoutS);
  ui_show_text(message_row, 0, "已经拨出....");
  usleep(200 * 1000);
  tel_send_at(port.get(), "AT+SSAM=1", nullptr, 0, kCommandTimeoutS);
  gr_flip();

  int result = ui_handle_button("成功", nullptr, "失败");

  tel_send_at(port.get(), "ATH", nullptr, 0, kCommandTimeoutS);
  tel_send_at(port.get(), "AT", nullptr, 0, kCommandTimeoutS);
  save_result(CASE_TEST_TEL, result);
  return result;
}
