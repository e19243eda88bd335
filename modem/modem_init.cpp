// Modem start-up: the port table of both modem flavours, the shared modem
// state, and the thread that opens the SIM channels and caches the modem's
// identity for the information and calibration screens.
//
// The thread reads the flavour and the modem count, opens each SIM channel
// (waiting without end for a node that is not there yet, as the modem may
// come up after the program), and then, holding modem_lock, asks in order:
// AT, AT+SMMSWAP=0 (two modems), AT+CGMR, the calibration queries, AT+CGSN
// per channel, and on the W modem AT+SFUN=2 per channel. The first failed
// query ends the sequence and modem_init_done stays false.
#include <fcntl.h>
#include <unistd.h>

#include <cutils/properties.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "modem/modem_init.h"
#include "base/log.h"
#include "modem/modem.h"

std::atomic<int> at_channel_fd[2];
std::atomic<int> modem_count;
std::mutex modem_lock;
std::atomic<bool> modem_init_done;

char modem_version[kModemVersionSize];
char cali_info[kCaliInfoSize];
char cali_info1[kCaliInfoSize];
char cali_info2[kCaliInfoSize];
char modem_imei1[kModemImeiSize];
char modem_imei2[kModemImeiSize];

// The steps log under the thread's name: they are its sequence.
static const char* const kInitFunc = "modem_init_func";

struct PortPaths {
  ModemPort port;
  const char* lte;
  const char* w;
};

static constexpr PortPaths kPortTable[] = {
    {ModemPort::kSimChannel1, "/dev/stty_lte1", "/dev/stty_w1"},
    {ModemPort::kSimChannel2, "/dev/stty_lte4", "/dev/stty_w4"},
    {ModemPort::kReadback0, "/dev/stty_lte0", "/dev/stty_w0"},
    {ModemPort::kReadback1, "/dev/stty_lte3", "/dev/stty_w3"},
    {ModemPort::kEmergency, "/dev/stty_lte2", "/dev/stty_w2"},
};

bool modem_is_lte() {
  char value[PROPERTY_VALUE_MAX];
  property_get("persist.modem.l.enable", value, "not_find");
  return std::strcmp(value, "1") == 0;
}

const char* modem_port_path(ModemPort port, bool lte) {
  for (const PortPaths& row : kPortTable) {
    if (row.port == port) return lte ? row.lte : row.w;
  }
  return "";
}

int modem_read_count(bool lte) {
  const char* name = lte ? "ro.modem.l.count" : "ro.modem.w.count";
  char value[PROPERTY_VALUE_MAX];
  property_get(name, value, "");
  // atoi's result for a decimal text, without its undefined overflow.
  long parsed = std::strtol(value, nullptr, 10);
  int count = parsed > INT_MAX ? INT_MAX : parsed < INT_MIN ? INT_MIN : static_cast<int>(parsed);
  FT_LOGD_AS(kInitFunc, "mmitest get %s = %d", name, count);
  return count;
}

int modem_open_channel(const char* path) {
  using Clock = std::chrono::steady_clock;
  int attempts = 0;
  Clock::time_point next_report = Clock::now() + std::chrono::seconds(1);
  for (;;) {
    int fd = open(path, O_RDWR);
    ++attempts;
    // 0 would read as "not opened" everywhere the channel is used. It is
    // kept open rather than closed, so that the next open gets another
    // number instead of 0 again.
    if (fd > 0) {
      FT_LOGD_AS(kInitFunc, "open %s = %d", path, fd);
      return fd;
    }
    if (attempts == 1) {
      FT_LOGD_AS(kInitFunc, "open %s = %d", path, fd);
    } else if (Clock::now() >= next_report) {
      FT_LOGD_AS(kInitFunc, "open %s = %d, %d attempts", path, fd, attempts);
      next_report = Clock::now() + std::chrono::seconds(1);
    }
    usleep(1000);
  }
}

// Asks `command` on `fd` and stores its reply text in `text` (capacity
// `size`, terminator included), with "BIT" behind it when `bit_suffix`. The
// text is written only when the exchange succeeded, so that a reply cut off
// by "ERROR" or by its length is never cached as the modem's answer.
// Returns the reply's length or -1.
static int query_text(int fd, const char* command, char* text, int size, bool bit_suffix) {
  static constexpr char kSuffix[] = "BIT";
  const int suffix_len = bit_suffix ? static_cast<int>(sizeof kSuffix) - 1 : 0;
  char reply[kCaliInfoSize];
  const int room = size - 1 - suffix_len;
  if (room < 0 || room >= static_cast<int>(sizeof reply)) return -1;
  int n = modem_send_at(fd, command, reply, room, 5);
  if (n < 0) return -1;
  std::memcpy(text, reply, static_cast<size_t>(n));
  std::memcpy(text + n, kSuffix, static_cast<size_t>(suffix_len));
  text[n + suffix_len] = '\0';
  return n;
}

bool modem_run_startup_queries(bool lte) {
  std::lock_guard<std::mutex> hold(modem_lock);
  const int count = modem_count.load();
  const int channel1 = at_channel_fd[0].load();

  if (modem_send_at(channel1, "AT", nullptr, 0, 5) < 0) return false;
  if (count == 2 && modem_send_at(channel1, "AT+SMMSWAP=0", nullptr, 0, 5) < 0) return false;

  int n = query_text(channel1, "AT+CGMR", modem_version, kModemVersionSize, false);
  if (n < 0) return false;
  FT_LOGD_AS(kInitFunc, "get modem version[%d]: %s", n, modem_version);

  n = query_text(channel1, "AT+SGMR=1,0,3,0", cali_info, kCaliInfoSize, true);
  if (n < 0) return false;
  FT_LOGD_AS(kInitFunc, "get cali info[%d]: %s", n, cali_info);

  n = query_text(channel1, "AT+SGMR=1,0,3,1", cali_info1, kCaliInfoSize, true);
  if (n < 0) return false;
  FT_LOGD_AS(kInitFunc, "get cali info1[%d]: %s", n, cali_info1);

  if (lte) {
    n = query_text(channel1, "AT+SGMR=1,0,3,3", cali_info2, kCaliInfoSize, true);
    if (n < 0) return false;
    FT_LOGD_AS(kInitFunc, "get cali info2[%d]: %s", n, cali_info2);
  }

  n = query_text(channel1, "AT+CGSN", modem_imei1, kModemImeiSize, false);
  if (n < 0) return false;
  FT_LOGD_AS(kInitFunc, "get imei[%d]: %s", n, modem_imei1);
  if (count == 2) {
    n = query_text(at_channel_fd[1].load(), "AT+CGSN", modem_imei2, kModemImeiSize, false);
    if (n < 0) return false;
    FT_LOGD_AS(kInitFunc, "get imei[%d]: %s", n, modem_imei2);
  }

  // The LTE modem opens its SIM cards by itself; the SIM test waits for
  // modem_init_done there instead.
  if (!lte) {
    for (int i = 0; i < count && i < 2; ++i) {
      if (modem_send_at(at_channel_fd[i].load(), "AT+SFUN=2", nullptr, 0, 10) < 0) {
        FT_LOGD_AS(kInitFunc, "AT+SFUN=2 open sim card %d failed", i);
      }
    }
  }

  modem_init_done = true;
  return true;
}

// The thread's states, named in the log as it enters each one. The order
// is fixed: reading properties, opening channels, querying, then done or
// stopped; an invalid modem count ends it after reading properties.
enum class StartupState { kReadingProperties, kOpeningChannels, kQuerying, kDone, kStopped };

static const char* startup_state_name(StartupState state) {
  switch (state) {
    case StartupState::kReadingProperties: return "reading properties";
    case StartupState::kOpeningChannels: return "opening channels";
    case StartupState::kQuerying: return "querying";
    case StartupState::kDone: return "done";
    case StartupState::kStopped: return "stopped";
  }
  return "?";
}

static void startup_enter(StartupState state) {
  FT_LOGD_AS(kInitFunc, "mmitest modem start-up: %s", startup_state_name(state));
}

void* modem_init_func(void* /*unused*/) {
  startup_enter(StartupState::kReadingProperties);
  const bool lte = modem_is_lte();
  const int count = modem_read_count(lte);
  modem_count = count;
  if (count != 1 && count != 2) {
    startup_enter(StartupState::kStopped);
    return nullptr;
  }

  startup_enter(StartupState::kOpeningChannels);
  at_channel_fd[0] = modem_open_channel(modem_port_path(ModemPort::kSimChannel1, lte));
  if (count == 2) {
    at_channel_fd[1] = modem_open_channel(modem_port_path(ModemPort::kSimChannel2, lte));
  }
  startup_enter(StartupState::kQuerying);
  bool done = modem_run_startup_queries(lte);
  startup_enter(done ? StartupState::kDone : StartupState::kStopped);
  return nullptr;
}
