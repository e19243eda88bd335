// The sensor screens and calibrations: their entry functions and the sensor
// access they share. The touch, headset and FM screens also find their
// input devices here: they read their hardware straight from such a device
// rather than through the UI's input thread.
#pragma once

// Scans /dev/input/event0 .. event15 and returns a descriptor (read-only,
// non-blocking) of the first device whose name contains `pattern`
// (case-sensitive), or -1. The scan stops at the first missing node. The
// caller closes the descriptor.
int get_sensor_name(const char* pattern);

// ---- entry functions -------------------------------------------------------

int test_asensor_start();
int test_msensor_start();
int test_lsensor_start();
int test_psensor_start();
int test_gsensor_start();
int cali_asensor_start();
int cali_gsensor_start();
int cali_msensor_start();
int cali_prosensor_start();
int cali_auto_prosensor_start();
