// The sensor screens and calibrations: their entry functions and the sensor
// access they share. The touch, headset and FM screens also find their
// input devices here: they read their hardware straight from such a device
// rather than through the UI's input thread.
#pragma once

#include <hardware/sensors.h>

#include <atomic>

// Scans /dev/input/event0 .. event15 and returns a descriptor (read-only,
// non-blocking) of the first device whose name contains `pattern`
// (case-sensitive), or -1. The scan stops at the first missing node. The
// caller closes the descriptor.
int get_sensor_name(const char* pattern);

// ---- the sensors hardware module -----------------------------------------
//
// Loaded once by the first successful sensor_load and kept for the life of
// the program; its sensor list is the module's own. Load, switch-on and
// switch-off run on the UI thread before any worker exists or after it has
// ended; workers only poll.

// The result of the last sensor_load of a screen that shows the waiting
// message; -1 until then (the calibrations and the module screens skip the
// load while it is 0 or more).
extern int sensor_load_state;

// 0 when the module is loaded (now or earlier), -1 on failure.
int sensor_load();
// Index of the first listed sensor whose name contains `name`, or -1.
int getSensorId(const char* name);
// Off, then (when `on`) on and the period in ms. 0, or the failing
// activate call's nonzero result.
int activate_sensors(int index, int period_ms, int on);
// Every listed sensor on at 1 ms, stopping at the first failure. 0.
int enable_sensor();
// The named sensor on at 50 ms: its index, or -1.
int sensor_enable(const char* name);
// The named sensor off: its index, or -1.
int sensor_disable(const char* name);
// Every listed sensor off. 0.
int disable_sensor();
// The list entry at `index`, or null.
const sensor_t* sensor_at(int index);
// One poll of the module's device into `events` (room for `capacity`
// records): the number of records filled, at most `capacity`, or a
// negative number on failure (also when the module is not loaded).
int sensor_poll(sensors_event_t* events, int capacity);

// ---- the sensor hub's calibration attributes ------------------------------

// Writes one calibration command: 0, or -1 when the text is missing, the
// attribute does not open or the write is short.
int SenCaliCmd(const char* command);
// The leading decimal integer of a status text of `length` bytes (text
// that is not a number counts as 0; digits beyond what an int holds
// saturate).
int cali_parse_status(const char* text, int length);

// Reads the hub's status: the leading number of calibrator_data, or -1
// when it does not open or reads empty (both logged).
int cali_read_status();
// Writes `command` with SenCaliCmd and logs the result under `caller`.
void cali_send(const char* caller, const char* command);

// ---- shared by the screens -------------------------------------------------

// Queues the pass key for a worker that has decided by itself, once the
// screen's button wait is under way (an earlier key would be dropped when
// the wait empties the queue). Gives up after a few seconds or when
// `running` is cleared.
void sensor_queue_pass(const std::atomic<bool>* running);

// The gravity test's rule for one axis. An axis passes once its readings
// have swung through the range a shaken phone shows: at least
// kGravitySwing m/s² between the lowest and the highest reading since the
// test started (raw readings beyond ±1000 are milli-units and divided by
// 1000). When that is reached while the latest raw reading lies within -3
// to 3 (a phone at rest on that axis, or a sensor reporting nothing
// useful) the mark waits 2 seconds first.
constexpr double kGravitySwing = 9.0;
constexpr double kGravityRestWait = 2.0;
struct GravityAxis {
  bool seen = false;
  double lowest = 0, highest = 0;
  bool pending = false;
  double pending_since = 0;
  bool passed = false;
};
// Takes one raw reading at time `now` (seconds); true when the axis has
// just passed. Also call it with the latest reading when no new one came,
// so that a waiting mark is made in time.
bool gravity_axis_update(GravityAxis* axis, long raw, double now);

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
