// A program run inside the sandbox by wireless_probe_test: the automatic
// run's background scans and pre-tests, called as that run calls them,
// against the phone's WiFi chip and Bluetooth module. Reports each step as
// KEY=VALUE lines in /productinfo/probe.txt, ending with done=1.
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "base/results.h"
#include "tests/wireless/wireless_tests.h"

namespace {

FILE* out;

void report(const char* key, long value) {
  std::fprintf(out, "%s=%ld\n", key, value);
  std::fflush(out);
}

long ms_since(std::chrono::steady_clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count());
}

}  // namespace

int main() {
  out = std::fopen("/productinfo/probe.txt", "w");
  if (out == nullptr) return 1;
  auto start = std::chrono::steady_clock::now();
  report("wifi_first", eng_wifi_scan_start());
  report("wifi_scanning", (wifi_status & WIFI_SCANNING) ? 1 : 0);
  // A second start while the scan runs waits for that scan's end.
  report("wifi_second", eng_wifi_scan_start());
  report("wifi_scanning_after_second", (wifi_status & WIFI_SCANNING) ? 1 : 0);
  report("wifi_count", wifi_ap_count);
  // A third while WiFi is open and idle has nothing to wait for.
  auto third = std::chrono::steady_clock::now();
  report("wifi_third", eng_wifi_scan_start());
  report("wifi_third_ms", ms_since(third));
  report("wifi_pretest", test_wifi_pretest());
  wifiClose();
  report("wifi_count_closed", wifi_ap_count);
  eng_bt_scan_start();
  report("bt_count", bt_device_count);
  report("bt_running", bt_scan_running ? 1 : 0);
  report("bt_pretest", test_bt_pretest());
  report("stored_wifi", phone_result_table[CASE_TEST_WIFI].result);
  report("stored_bt", phone_result_table[CASE_TEST_BT].result);
  report("total_ms", ms_since(start));
  report("done", 1);
  std::fclose(out);
  for (;;) pause();
}
