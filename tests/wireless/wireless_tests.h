// The wireless screens: Bluetooth, WiFi and GPS, with the pre-tests and
// background scans of the automatic run, and the names they share.
#pragma once

#include <atomic>

// ---- entry functions -------------------------------------------------------

int test_bt_start();
int test_wifi_start();
int test_gps_start();
// Background pre-tests of the automatic run: they draw nothing, store their
// verdict and return RESULT_PASS or another value for a fail.
int test_wifi_pretest();
int test_bt_pretest();

// ---- background scans of the automatic run ---------------------------------

// Opens WiFi when needed and starts a scan: 0 when a scan runs or its
// result is there, -1 when opening or starting fails.
int eng_wifi_scan_start();
// Stops the supplicant, takes wlan0 down, unloads the driver and forgets
// the results. Returns 0.
int wifiClose();

// ---- WiFi ------------------------------------------------------------------

constexpr int kWifiMaxAps = 20;

// One access point of a scan.
struct WifiAp {
  char bssid[32];
  char ssid[64];
  int signal;
  int freq;
};

// wifi_status bits.
enum : int {
  WIFI_OPENED = 2,      // driver loaded and supplicant connected
  WIFI_SCANNING = 4,    // a scan thread runs
  WIFI_SCAN_FOUND = 8,  // the last scan found an access point
};

extern WifiAp wifi_ap_list[kWifiMaxAps];
// Entries of the last scan; -1 right after opening, negative after a
// failed scan, 0 after closing.
extern int wifi_ap_count;
extern std::atomic<int> wifi_status;

int eng_wifi_open();
int eng_wifi_get_scan_result();
// "IFNAME=wlan0 " + command to the supplicant; the reply's length
// (terminated in reply), or -1 after three failed tries.
int wifiCommand(const char* command, char* reply, int reply_len);
int wifiSyncScanAP(WifiAp* list, int max);
int wifiGetScanResult(WifiAp* list, int max);
// Parses a SCAN_RESULTS reply (header line first) into at most max
// entries: their number, or -1 for bad arguments.
int wifi_parse_scan_results(const char* text, WifiAp* list, int max);
// Fills one entry from one result line (line_end excluded).
void wifiParseLine(const char* line_start, const char* line_end, WifiAp* ap);
