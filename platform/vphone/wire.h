// What the virtual phone's platform library and the virtual phone's
// services say to each other. The services listen on Unix sockets in the
// phone's /dev/socket, as the platform's own daemons do on a phone.
#pragma once

#include <cstdint>

namespace vphone_wire {

// Log daemon. Writers send one datagram per line to kLogWriterSocket:
// a LogHeader, the tag with its terminator, then the message text (no
// terminator needed; the datagram's length bounds it).
// Readers connect a stream to kLogReaderSocket and send one request line:
//   "dump\n"   every line kept so far, then the daemon closes;
//   "follow\n" every line kept so far, then each new line as it comes;
//   "clear\n"  readers that ask from now on get only lines added after
//              this point (logcat -c); the daemon then closes.
// Each line comes as a 32-bit length (host order) followed by that many
// bytes laid out as a datagram.
inline constexpr const char* kLogWriterSocket = "/dev/socket/logdw";
inline constexpr const char* kLogReaderSocket = "/dev/socket/logdr";
inline constexpr uint32_t kLogMagic = 0x4c4f4731;  // "LOG1"
inline constexpr int kLogMaxPayload = 4068;        // tag + message, as liblog

struct LogHeader {
  uint32_t magic;
  int32_t pid;
  int32_t tid;
  int32_t priority;
  int64_t sec;   // CLOCK_REALTIME at the writer
  int32_t nsec;
  int32_t reserved;
};
static_assert(sizeof(LogHeader) == 32);

// Property service: a stream to kPropertySocket, one request line, one
// reply line, then the service closes.
//   "get KEY\n"        -> "VALUE\n" (empty when unset)
//   "set KEY VALUE\n"  -> "ok\n" or "error TEXT\n"
//   "list\n"           -> "KEY VALUE\n" for every property, by key, then "\n"
// Setting "sys.powerctl" to "reboot[,REASON]" or "shutdown" restarts or
// stops the phone, as init does on a phone.
inline constexpr const char* kPropertySocket = "/dev/socket/property_service";
inline constexpr const char* kPowerCtlProperty = "sys.powerctl";

// Abstract-namespace socket names are bound by the virtual phone inside the
// phone's own network namespace; filesystem-namespace names live here.
inline constexpr const char* kReservedSocketDir = "/dev/socket/";

// The sound card's mixer controls, /dev/snd/controlC<card> on the device
// bridge: the virtual phone's tinyalsa finds a control by name and sets
// its values with these two requests (the argument is the struct).
struct MixerFind {
  char name[44];   // in: the control's name, terminated
  int32_t id;      // out: its number
  int32_t count;   // out: how many values it has
};
struct MixerSet {
  int32_t id;
  uint32_t index;  // which of its values
  int32_t value;
};
inline constexpr unsigned long kMixerFind = 0xC0345601;  // _IOWR('V', 1, MixerFind)
inline constexpr unsigned long kMixerSet = 0xC00C5602;   // _IOWR('V', 2, MixerSet)
static_assert(sizeof(MixerFind) == 52 && sizeof(MixerSet) == 12);

// WiFi chip (driver and interface) and the supplicant's service control, as
// init and the kernel give them on a phone: a stream to kWlanSocket, one
// request line, one reply line ("ok", "error ERRNO_NAME", or a value).
//   "driver load" / "driver unload" / "driver status" ("loaded", "unloaded")
//   "supplicant start" / "supplicant stop" / "supplicant status"
//   "ifc up IFNAME" / "ifc down IFNAME"
// While the supplicant runs, its control interface is a SOCK_SEQPACKET
// socket at kSupplicantSocket: one message per command, one per reply;
// "ATTACH" turns a connection into an event monitor.
inline constexpr const char* kWlanSocket = "/dev/socket/vphone_wlan";
inline constexpr const char* kSupplicantSocket = "/dev/socket/wpa_wlan0";

// Bluetooth controller, for the Bluetooth hardware module: the module keeps
// one stream to kBluetoothSocket. It sends one request line at a time and
// gets "status N" (a bt_status_t) for each, in order; between those the
// controller sends event lines whenever they happen:
//   "adapter 0|1"              the adapter went off / on
//   "discovery 0|1"            discovery stopped / started
//   "found ADDR NAME"          a remote device; ADDR and NAME in hex ("-": no
//                              such property), of any length
// Requests: "init", "enable", "disable", "discovery start",
// "discovery cancel", "property TYPE HEX", "alarm" (a wake alarm fired),
// "cleanup".
inline constexpr const char* kBluetoothSocket = "/dev/socket/vphone_bt";

// GPS engine, for the GPS hardware module: one request line per stream to
// kGpsSocket, one reply line. "init", "start", "stop" answer "ok" or
// "error"; "sv" answers the satellite report "COUNT SNR SNR ..." (COUNT as
// the engine states it; one SNR per satellite it has, decimal).
inline constexpr const char* kGpsSocket = "/dev/socket/vphone_gps";

// The presented frame, for the phone's screencap: a stream to
// kScreencapSocket, one request line ("png" or "raw"), and the reply
// "ok SIZE\n" and SIZE bytes, or "error TEXT\n"; then the service closes.
inline constexpr const char* kScreencapSocket = "/dev/socket/vphone_screencap";

}  // namespace vphone_wire
