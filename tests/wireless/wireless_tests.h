// The wireless screens: Bluetooth, WiFi and GPS, with the pre-tests and
// background scans of the automatic run, and the names they share.
#pragma once

// ---- entry functions -------------------------------------------------------

int test_bt_start();
int test_wifi_start();
int test_gps_start();
// Background pre-tests of the automatic run: they draw nothing, store their
// verdict and return RESULT_PASS or another value for a fail.
int test_wifi_pretest();
int test_bt_pretest();
