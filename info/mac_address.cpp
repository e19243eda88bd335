// The Bluetooth and WiFi MAC addresses: found in their configuration files,
// or copied from the factory copy in /productinfo, or made up and stored,
// so that the next start shows the same address.
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "info/info.h"

// ---- constants -------------------------------------------------------------

static constexpr const char* kBtDir = "/data/misc/bluedroid/";
static constexpr const char* kWifiDir = "/data/misc/wifi/";
// The organisation prefix of a generated address: locally administered,
// not a group address.
static constexpr uint8_t kMacPrefix[3] = {0x02, 0x76, 0x70};
static constexpr int kLineSize = 100;  // 99 characters and the terminator

// ---- helpers ---------------------------------------------------------------

static bool exists(const char* path) { return access(path, F_OK) == 0; }

static bool is_zero(const MacAddress& mac) {
  for (uint8_t byte : mac.b) {
    if (byte != 0) return false;
  }
  return true;
}

void mac_to_text(const MacAddress* mac, char* text, size_t size) {
  snprintf(text, size, "%02x:%02x:%02x:%02x:%02x:%02x", mac->b[0], mac->b[1], mac->b[2],
           mac->b[3], mac->b[4], mac->b[5]);
}

// Creates `dir` when it is missing; false (logged on behalf of `func`) when
// that fails. The files are made readable and writable by everyone (chmod
// 666), so the directory is made usable by everyone too: a directory of mode
// 0666 could not be entered by the Bluetooth and WiFi services that read the
// address, nor by this program without root's override.
static bool make_dir(const char* func, const char* dir) {
  if (exists(dir)) return true;
  if (mkdir(dir, 0777) == 0) return true;
  FT_LOGD_AS(func, "mkdir %s failed.", dir);
  return false;
}

static void chmod_666(const char* path) {
  // The paths are the program's own constants: nothing from outside goes
  // into the command.
  char command[160];
  snprintf(command, sizeof command, "chmod 666 %s", path);
  if (system(command) != 0) FT_LOGE_TEXT("mmitest %s did not succeed", command);
}

// ---- files -----------------------------------------------------------------

void read_mac_from_file(const char* path, MacAddress* mac) {
  FILE* file = fopen(path, "r");
  if (file == nullptr) return;
  unsigned v[6];
  if (fscanf(file, "%02x:%02x:%02x:%02x:%02x:%02x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) ==
      6) {
    for (int i = 0; i < 6; ++i) mac->b[i] = static_cast<uint8_t>(v[i]);
    char text[18];
    mac_to_text(mac, text, sizeof text);
    FT_LOGD("mac from configuration file %s: %s", path, text);
  } else {
    *mac = MacAddress{};
  }
  fclose(file);
}

void write_mac_to_file(const char* path, const MacAddress* mac) {
  const char* dir = std::strcmp(path, kBtMacPath) == 0 ? kBtDir : kWifiDir;
  if (!make_dir(__func__, dir)) return;
  FILE* file = fopen(path, "w");
  if (file == nullptr) {
    FT_LOGE(1, "mmitest open %s failed", path);
    return;
  }
  char text[18];
  mac_to_text(mac, text, sizeof text);
  fputs(text, file);
  FT_LOGD("write mac to configuration file: %s", text);
  fclose(file);
  chmod_666(path);
}

void force_replace_file(const char* destination, const char* source) {
  FILE* in = fopen(source, "r");
  if (in == nullptr) return;
  char line[kLineSize] = {};
  if (fgets(line, sizeof line, in) == nullptr) line[0] = '\0';
  fclose(in);
  const char* dir = std::strcmp(source, kBtFactoryMacPath) == 0 ? kBtDir : kWifiDir;
  if (!make_dir(__func__, dir)) return;
  FILE* out = fopen(destination, "w");
  if (out == nullptr) {
    FT_LOGE(2, "force_replace_config_file open fail.");
    return;
  }
  fputs(line, out);
  fclose(out);
  char command[160];
  snprintf(command, sizeof command, "chmod 666 %s", destination);
  chmod_666(destination);
  FT_LOGD("force_replace_config_file: %s", command);
}

// ---- generated addresses ---------------------------------------------------

unsigned long get_seed() {
  timeval now{};
  gettimeofday(&now, nullptr);
  unsigned long seed = static_cast<uint32_t>(now.tv_sec * 1000000 + now.tv_usec);
  FT_LOGD("generate seed: %lu", seed);
  return seed;
}

void create_random_mac(MacAddress* mac) {
  FT_LOGD("generate random mac");
  srand(static_cast<unsigned>(get_seed()));
  for (uint8_t& byte : mac->b) byte = static_cast<uint8_t>(rand() & 0xff);
  std::memcpy(mac->b, kMacPrefix, sizeof kMacPrefix);
}

// ---- the two addresses -----------------------------------------------------

void generate_bt_mac(MacAddress* mac) {
  *mac = MacAddress{};
  if (exists(kBtMacPath)) {
    FT_LOGD("bt configuration file exists");
    read_mac_from_file(kBtMacPath, mac);
    if (!is_zero(*mac)) return;
  }
  if (exists(kBtFactoryMacPath)) {
    FT_LOGD("bt factory configuration file exists");
    read_mac_from_file(kBtFactoryMacPath, mac);
    if (!is_zero(*mac)) {
      force_replace_file(kBtMacPath, kBtFactoryMacPath);
      return;
    }
  }
  create_random_mac(mac);
  write_mac_to_file(kBtMacPath, mac);
}

void generate_wifi_mac(MacAddress* mac) {
  *mac = MacAddress{};
  if (exists(kWifiFactoryMacPath)) {
    FT_LOGD("wifi factory configuration file exists");
    read_mac_from_file(kWifiFactoryMacPath, mac);
    if (!is_zero(*mac)) {
      force_replace_file(kWifiMacPath, kWifiFactoryMacPath);
      return;
    }
  } else if (exists(kWifiMacPath)) {
    FT_LOGD("wifi configuration file exists");
    read_mac_from_file(kWifiMacPath, mac);
    if (!is_zero(*mac)) return;
  }
  create_random_mac(mac);
  write_mac_to_file(kWifiMacPath, mac);
}
