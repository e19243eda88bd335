// Fuzzes the WiFi test's scan-result parser with any reply text the
// supplicant might send, cut as the 4096-byte reply buffer cuts it.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tests/wireless/wireless_tests.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static char text[4096];
  size_t n = size < sizeof text - 1 ? size : sizeof text - 1;
  if (n > 0) memcpy(text, data, n);
  text[n] = '\0';
  WifiAp list[kWifiMaxAps];
  int count = wifi_parse_scan_results(text, list, kWifiMaxAps);
  if (count > kWifiMaxAps) __builtin_trap();
  for (int i = 0; i < count; ++i) {
    if (strlen(list[i].bssid) >= sizeof list[i].bssid || strlen(list[i].ssid) >= sizeof list[i].ssid) {
      __builtin_trap();
    }
  }
  return 0;
}
