// The power and storage screens: charging, eMMC, SD card, USB OTG and the
// real-time clock, and the names they share.
#pragma once

// ---- entry functions -------------------------------------------------------

int test_charge_start();
int test_emmc_start();
int test_sdcard_start();
int test_otg_start();
int test_rtc_start();
// Background pre-test of the automatic run: draws nothing, stores its
// verdict and returns RESULT_PASS or another value for a fail.
int test_sdcard_pretest();
