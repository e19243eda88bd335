// The wireless screens: Bluetooth, WiFi and GPS, with the pre-tests and
// background scans of the automatic run, and the names they share.
#pragma once

#include <hardware/bluetooth.h>
#include <hardware/gps.h>

#include <atomic>
#include <cstdint>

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

// ---- Bluetooth -------------------------------------------------------------

constexpr int kBtMaxDevices = 10;

// One remote device a discovery found.
struct BtDevice {
  uint8_t address[6];  // as the module reported it; zero without an address
  char mac_text[18];   // "AA:BB:CC:DD:EE:FF"; empty without an address
  char name[249];      // cut to 248 bytes
};

// Filled by the scans, emptied only by the test screen.
extern BtDevice bt_device_list[kBtMaxDevices];
extern std::atomic<int> bt_device_count;
// The adapter state the module reported last (true: on).
extern std::atomic<bool> bt_enabled;
// True from the start of a scan to the end of its clean-up.
extern std::atomic<bool> bt_scan_running;

// One complete scan (open, enable, discover, disable, clean up).
void eng_bt_scan_start();
int eng_bt_open();
// Draws the list and the verdict: 0 with a device listed, else -1.
int eng_bt_display();
void eng_bt_get_discovery_result(int count);
// The module's device report: the device it names, bounded by the report's
// lengths and by BtDevice's fields.
void bt_read_properties(int property_count, const bt_property_t* properties, BtDevice* device);
// The module's device-found callback: lists a new device (at most
// kBtMaxDevices) and ends discovery.
void device_found_cb(int property_count, bt_property_t* properties);

// ---- GPS -------------------------------------------------------------------

constexpr int kGpsMaxSnr = 40;

// Satellites in the last report and their SNR values (truncated).
extern std::atomic<int> gps_sv_count;
extern std::atomic<int> gps_sv_snr[kGpsMaxSnr];

int gpsOpen();
int gpsClose();
// The engine's satellite report: count and values, bounded by the report's
// list and by gps_sv_snr.
void gps_sv_status_cb(GpsSvStatus* status);
// Reported satellites with an SNR above 34.
int gps_good_satellites();
// Status screen: 0 fail, 1 pass, 2 searching.
void gps_show_result(int kind);
