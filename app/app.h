// The application core: the start-up steps main runs, the root menu, the
// result store behind the two result files, the menus that run tests and
// show results, reboot and factory reset, and the log capture thread.
//
// Everything here runs on the main thread except test_printlog_thread,
// which main starts once and which ends after its set-up.
#pragma once

#include <sys/types.h>

#include <mutex>

#include "app/catalog.h"

// ---- start-up (startup.cpp) ------------------------------------------------

// Size of the start-up's text buffer: the kernel command line (at most one
// byte less, always terminated), then the modem control receive buffer.
constexpr int kCmdlineSize = 4096;
constexpr const char* kControlModemSocket = "control_modem";

// Reads "/proc/cmdline" and, when its "modem=" value is "shutdown", waits
// in detect_modem_control until the modem control service reports the
// modem alive.
void factrory_parse_cmdline();

// Finds the "modem=" parameter in the terminated command line `text`,
// cuts its value at the first blank or line end (writing a terminator
// there) and returns it; null when there is no "modem=".
char* cmdline_modem_value(char* text);

// Connects to the abstract socket "control_modem" until a trusted peer
// answers, then reads until a message contains "Modem Alive". No time
// limit: the program waits here as long as the modem is down.
void detect_modem_control();

// True when a control_modem peer running as `uid` may be believed: root,
// system (1000), radio (1001) or the program's own user.
bool control_peer_trusted(uid_t uid);

// Opens the two modem readback ports of the flavour the properties name
// and starts a test_channel_init reader on each, opened or not.
void test_tel_init();

// Descriptor of the control_modem connection while the start-up waits.
extern int control_fd;

// ---- root menu (root_menu.cpp) ---------------------------------------------

constexpr int kRootMenuRows = 8;
extern const TestCase root_menu[kRootMenuRows];
// The root menu, for ever.
void show_root_menu();

// The automatic run's root entry.
int auto_all_test();

// ---- result store (result_store.cpp) ---------------------------------------

constexpr const char* kPhoneResultPath = "/productinfo/wholephonetest.txt";
constexpr const char* kBoardResultPath = "/productinfo/PCBAtest.txt";
constexpr int kResultFileSize = kCaseSlots * static_cast<int>(sizeof(ResultRecord));

// Held while a result file is read into or written from a table.
extern std::mutex result_lock;

// Makes "/productinfo" writable and creates the result files that are
// missing, with their initial records.
void test_result_mkdir();
// Loads both result files into the result tables.
void read_bin();
// Writes the result table that belongs to `path` (the board table for the
// board file, the whole-phone table for any other path) into the existing
// file at `path`, with a freshly computed summary record.
void write_bin(const char* path);

// The table write_bin writes to `path`.
ResultRecord* result_table_for(const char* path);
// The initial records of a result file created now: board (type 1,
// record 0 unsupported) or whole-phone (type 0), support bytes from the
// support table.
void result_file_initial(ResultRecord* out, bool board);
// Updates the summary record of `table` from records 0..62: 2 at the first
// counted failure, 1 when every counted case passed (or none counts), else
// unchanged. Unsupported records and the real-time clock, OTG,
// emergency-call and eMMC cases never count.
void result_table_summarize(ResultRecord* table);

// ---- runners (runners.cpp) -------------------------------------------------

int show_phone_test_menu();
int show_suggestion_test_menu();
int show_phone_info_menu();
int show_phone_test_result();
int show_suggestion_test_result();

// ---- reboot and factory reset (reset.cpp) ----------------------------------

constexpr const char* kRecoveryDir = "/cache/recovery/";
constexpr const char* kRecoveryCommandPath = "/cache/recovery/command";

// Restarts the phone; returns 0 only when the restart failed.
int phone_reboot();
// Writes the wipe-data recovery command and restarts into recovery;
// -1 when the command file cannot be written, 0 when the restart failed.
int phone_shutdown();

// ---- log capture (log_capture.cpp) -----------------------------------------

// Thread body: prepares the log directory and files, keeps the previous
// run's log as "last_factorytest.log" and starts logcat into the current
// one. Detaches itself.
void* test_printlog_thread(void* unused);
