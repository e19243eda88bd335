// Entry point of the factory test program. main brings the phone up in a
// fixed order -- log capture, the modem wait, the modem start-up thread, the
// screen, the readback ports, the configuration, the result files -- and
// then shows the root menu for the rest of the program's life. No start-up
// failure stops it: each is logged and the start-up goes on with what it
// has.
#include <pthread.h>

#include <cerrno>

#include "app/app.h"
#include "base/log.h"
#include "modem/modem.h"
#include "ui/ui.h"

enum : int {
  kSitePrintlogThread = 1001,
  kSiteModemThread = 1002,
};

// Starts a detached thread; 0 or the error number.
static int start_detached(void* (*body)(void*)) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, body, nullptr);
  pthread_attr_destroy(&attr);
  return rc;
}

int main() {
  FT_LOGD("==== factory test start ====");

  pthread_t log_thread;
  // The log thread detaches itself.
  if (int rc = pthread_create(&log_thread, nullptr, test_printlog_thread, nullptr); rc != 0) {
    errno = rc;
    FT_LOGE(kSitePrintlogThread, "mmitest test_printlog_thread start failed.");
  }

  factrory_parse_cmdline();

  if (int rc = start_detached(modem_init_func); rc != 0) {
    errno = rc;
    FT_LOGE(kSiteModemThread, "mmitest create modem_init_func thread failed.");
  }

  FT_LOGD("mmitest start ui_init!!");
  ui_init();
  ui_set_background(nullptr);

  test_tel_init();
  parse_config();
  test_result_mkdir();
  read_bin();
  ui_set_text_visible(1);
  show_root_menu();
  return 0;
}
