// The steps of the modem start-up thread, each usable on its own: the
// thread runs them in order over the phone's SIM channel nodes, and tests
// run them over descriptors they opened themselves.
#pragma once

// Reads the modem count property of the flavour ("ro.modem.l.count" or
// "ro.modem.w.count"; missing gives 0) and logs it.
int modem_read_count(bool lte);

// Opens `path` for reading and writing, retrying every millisecond until a
// descriptor greater than 0 comes back (a port node may appear late). The
// first failure is logged, then one line a second with the number of
// attempts, then the descriptor.
int modem_open_channel(const char* path);

// The queries of start-up on the channels in at_channel_fd, for modem_count
// of 1 or 2, under modem_lock: wakes the modem, caches version, calibration
// flags and IMEIs, and on the W modem opens the SIM cards. Sets and returns
// modem_init_done's value: false when a query failed, which ends the
// sequence and leaves that query's text and the later ones empty.
bool modem_run_startup_queries(bool lte);
