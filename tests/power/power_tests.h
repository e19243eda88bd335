// The power and storage screens: charging, eMMC, SD card, USB OTG and the
// real-time clock, and the names they share among their files and with
// their unit tests.
//
// The charging, storage and OTG screens read kernel attributes as short
// texts; the parsers below turn what the hardware hands over into numbers
// within the screens' fixed buffers, so that a hostile or broken node can
// neither overrun a buffer nor pass for a good reading.
#pragma once

#include <cstddef>

// ---- entry functions -------------------------------------------------------

int test_charge_start();
int test_emmc_start();
int test_sdcard_start();
int test_otg_start();
int test_rtc_start();
// Background pre-test of the automatic run: draws nothing, stores its
// verdict and returns RESULT_PASS or another value for a fail.
int test_sdcard_pretest();

// ---- real-time clock (rtc.cpp) ---------------------------------------------

// Elapsed microseconds over three changes of the seconds counter that pass
// the clock check: 2000001 to 2999998, both included.
bool rtc_elapsed_passes(long long elapsed_us);

// ---- block device sizes (emmc.cpp, sdcard.cpp, otg.cpp) -------------------

// A block device's `size` attribute: a count of 512-byte sectors as the
// kernel prints it, read into a buffer of `length` bytes (not necessarily
// terminated). Leading blanks and a final newline are allowed; the base
// follows the text (0x.. hexadecimal, 0.. octal, else decimal). False when
// the text holds no number or one too large for 64 bits.
bool parse_sectors(const char* text, size_t length, unsigned long long* sectors);

// ---- charging (charge.cpp) --------------------------------------------------

// A power-supply attribute's number as atoi reads it (leading blanks, a
// sign, digits; 0 when there are none), kept within int: a reading too
// large for int gives INT_MAX or INT_MIN instead of an undefined value.
int charge_atoi(const char* text);
// The charge current of `count` samples (count >= 40): sorted in
// ascending order, the average of sorted positions 10 to 39 (integer
// division by 30). `*sum` gets the sum of those 30, kept within int.
int charge_average(const int* samples, int count, int* sum);

// ---- USB OTG (otg.cpp) -----------------------------------------------------

// What a status node's text says: 1 host (an OTG cable, the phone drives
// the bus), 2 device (the phone is a USB device of a computer), 0 no
// cable, -2 none of these (an unreadable or garbled node).
enum : int { OTG_HOST = 1, OTG_DEVICE = 2, OTG_NO_CABLE = 0, OTG_UNKNOWN = -2 };
// The Type-C port's data role ("none", "device", "host").
int otg_typec_role(const char* text);
// The type-A port: its cable status ("low", "high") and, for "low", its
// mode ("Mode = 0x1" host, "Mode = 0x0" device).
int otg_typea_status(const char* cable, const char* mode);
// The USB 3.0 port: its cable status ("low" host, "high" no OTG cable)
// and, for "high", the gadget's state ("CONFIGURED": device).
int otg_usb3_status(const char* cable, const char* gadget);
