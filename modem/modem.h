// The modem's AT command ports as the rest of the program sees them: the
// exchange of one command and its reply, the line reader under it, a small
// tokenizer for reply texts, the table of which port serves which purpose,
// the start-up thread that caches the modem's identity, and the reader that
// keeps a readback port drained.
//
// Shared state is written by the start-up thread only; other threads read it
// without a lock and must treat every text as possibly still empty.
#pragma once

#include <atomic>
#include <mutex>

// ---------------------------------------------------------------------------
// Ports

// What a port is used for. The two modem flavours offer the same purposes on
// different device nodes.
enum class ModemPort {
  kSimChannel1,  // start-up queries, SIM test of slot 1, audio loop commands
  kSimChannel2,  // IMEI and SIM test of slot 2 (two modems only)
  kReadback0,    // drained by a test_channel_init thread
  kReadback1,    // drained by a test_channel_init thread
  kEmergency,    // the emergency-call test, opened for one run
};

// Reads "persist.modem.l.enable" afresh: true for the LTE modem ("1"), false
// for the W modem (any other value, or the property unset). The flavour is
// never cached, so every caller asks when it needs it.
bool modem_is_lte();

// The device node of `port` on the given flavour, e.g. "/dev/stty_w1".
const char* modem_port_path(ModemPort port, bool lte);

// ---------------------------------------------------------------------------
// Shared modem state (zero at program start, written by modem_init_func)

inline constexpr int kModemVersionSize = 1024;
inline constexpr int kCaliInfoSize = 1024;
inline constexpr int kModemImeiSize = 128;

// Descriptors of SIM channel 1 and 2 (index = channel number - 1); 0 until
// start-up has opened the channel.
extern std::atomic<int> at_channel_fd[2];
// Number of SIM channels (and slots): 1 or 2 on a working phone, 0 when the
// count property is missing, any other value means no channel is opened.
extern std::atomic<int> modem_count;
// Held by start-up from its first query to its end, and by the emergency-call
// test around its radio power commands.
extern std::mutex modem_lock;
// Set once every start-up query has succeeded.
extern std::atomic<bool> modem_init_done;

extern char modem_version[kModemVersionSize];  // reply to AT+CGMR
extern char cali_info[kCaliInfoSize];          // AT+SGMR=1,0,3,0 then "BIT"
extern char cali_info1[kCaliInfoSize];         // AT+SGMR=1,0,3,1 then "BIT"
extern char cali_info2[kCaliInfoSize];         // AT+SGMR=1,0,3,3 then "BIT" (LTE only)
extern char modem_imei1[kModemImeiSize];       // AT+CGSN on SIM channel 1
extern char modem_imei2[kModemImeiSize];       // AT+CGSN on SIM channel 2

// ---------------------------------------------------------------------------
// Exchange

// Capacity of a port's line buffer (data bytes; one more holds the NUL).
inline constexpr int kAtLineBufferSize = 2048;

// Sends `command` (without terminator) on `fd` followed by a carriage return
// and collects the reply's data lines, without line ends or separators, into
// `reply` (nothing is collected when `reply` is null or `reply_size` is 0).
// A negative `fd` selects SIM channel 1 once start-up has opened it.
// `timeout_s` bounds the wait for the reply's first bytes and for each
// further line; values below 1 mean 5 seconds.
//
// Returns the number of bytes collected when a reply line holds "OK", and -1
// when the command is null, the write fails, the reply times out, a line
// holds "ERROR" (and no "OK"), the data would exceed `reply_size`, or the
// port fails or closes. The collected text is not NUL-terminated; after a
// failure `reply` may hold part of the reply.
//
// Whatever is already waiting on the port when the command is sent belongs
// to an earlier exchange and is discarded (and logged) first. Exchanges on
// one port are serialised, so concurrent callers never read each other's
// replies.
int modem_send_at(int fd, const char* command, char* reply, int reply_size, int timeout_s);

// The same exchange on exactly `fd` (no default channel), with its own log
// texts. Used by the emergency-call test on its own port.
int tel_send_at(int fd, const char* command, char* reply, int reply_size, int timeout_s);

// Returns the next complete reply line read from `fd` (terminated, without
// its line end; the prompt "> " is a line of its own), or null on a read
// error or end of file. Each port has its own line buffer: bytes read from
// one port are never returned for another. The pointer stays valid until the
// next call for the same port. Waits without a time limit.
char* at_read_line(int fd);

// ---------------------------------------------------------------------------
// Tokenizer. Each function works on a cursor into a writable reply text,
// advances it in place and cuts the text by writing NULs.

// 0 and the cursor just after the next ':'; -1 and a null cursor when there
// is none or the cursor is null.
int at_skip_past_colon(char** cursor);
// The same for the next '\n'.
int at_skip_past_newline(char** cursor);
// The next comma-separated field, leading white space skipped; a field in
// double quotes is the text between them (commas included). Null when the
// cursor is null. The cursor becomes null after the last field.
char* at_next_field(char** cursor);
// Converts the next field in `base`: 0 and the value in `out`; -1 when the
// cursor is null, there is no field, or the field has no digit (then `out`
// is 0).
int at_next_number(char** cursor, int* out, int base, bool is_unsigned);
// at_next_number in base 10, signed.
int at_next_int(char** cursor, int* out);

// ---------------------------------------------------------------------------
// Threads

// Start-up thread (detached; the argument is unused): reads the flavour and
// the modem count, opens the SIM channels (waiting for them to appear), and
// under modem_lock wakes the modem and caches its version, calibration
// flags and IMEIs. Sets modem_init_done when every query succeeded.
void* modem_init_func(void* unused);

// Readback port reader: `fd_ref` points to an int descriptor that lives as
// long as the program. Detaches itself and drains the port for ever; a
// failing port is logged once a second.
void* test_channel_init(void* fd_ref);
