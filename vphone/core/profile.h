// Profiles: one TOML file describes one phone model (vphone/profiles/).
// A profile may start from another with `base = "NAME"`: its tables are
// merged over the base's, key by key; arrays and values replace.
//
// Loading is strict: an unknown key, a value of the wrong type or a
// missing file is refused with a message naming the file, the line and the
// key, so that a typo in a fault profile never silently tests a healthy
// phone.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <toml++/toml.h>

namespace vphone {

// A file laid into the phone's file system when its state is created.
struct SeedFile {
  std::string path;     // phone path, e.g. "/system/etc/factorytest/PCBA.conf"
  std::string content;  // bytes of the file
  unsigned mode = 0644;
};

// One misbehaviour of the simulated modem ([[modem.faults]]); see the
// modem section of vphone/README.md for the kinds.
struct ModemFault {
  std::string command;  // the command text; a final '*' makes it a prefix
  std::string port;     // "stty_w4", ...; empty: every port
  std::string kind;     // silent, error, cut, endless, long, prompt, slow, reply
  int delay_ms = 0;     // slow: wait; cut: gap between pieces; endless: repeat
  int pieces = 3;       // cut: number of writes
  int length = 3000;    // long: characters in the overlong line
  std::string text;     // reply / endless: the data line sent
  int times = 0;        // commands it applies to; 0: every one
};

// The modem ([modem]): its answers and how its ports behave.
struct ModemProfile {
  std::string flavour;               // "w", "lte"; "": as persist.modem.l.enable says
  std::string version;               // AT+CGMR, one data line per text line
  std::vector<std::string> imei;     // AT+CGSN, per SIM slot
  std::vector<std::string> sim_states;  // initial sim.N.state, per SIM slot
  std::string cali_gsm;              // AT+SGMR=1,0,3,0
  std::string cali_wcdma;            // AT+SGMR=1,0,3,1
  std::string cali_lte;              // AT+SGMR=1,0,3,3 (LTE modem only)
  int creg_mode = 2;                 // first number of +CREG
  int network_state = 1;             // registration state reached after AT+SFUN=4
  int register_delay_ms = 3000;      // from AT+SFUN=4 to that state
  std::vector<std::string> absent_ports;  // port names without a /dev node
  std::map<std::string, int> late_ports;  // port name -> ms until its node appears
  std::string readback_text = "+SIND: 11";  // sent now and then on stty_*0 and *3
  int readback_interval_ms = 5000;          // 0: never
  // With "modem=shutdown" on the kernel command line: ms from the program's
  // start until the modem control service reports "Modem Alive".
  int alive_delay_ms = 500;
  std::vector<ModemFault> faults;
};

// The display hardware ([display], [display.fb], [display.adf]); see the
// display section of vphone/README.md.
struct FramebufferProfile {
  int xres = 0, yres = 0;     // visible resolution; 0: the screen's size
  int bits_per_pixel = 32;
  int line_length = 0;        // bytes per row; 0: xres * bits_per_pixel / 8
  long long memory = 0;       // smem_len in bytes; 0: two frames
  int red_offset = 0, green_offset = 8, blue_offset = 16, transp_offset = 24;
  int red_length = 8, green_length = 8, blue_length = 8, transp_length = 8;
};

struct AdfProfile {
  int width = 0, height = 0;      // the interface's current mode; 0: the screen's size
  bool primary = true;            // interface flag bit 0
  std::vector<std::string> formats = {"RX24", "AB24"};  // the overlay engine's formats
  bool attach_already = false;    // ADF_ATTACH answers EALREADY
  int max_buffers = 8;            // ADF_SIMPLE_BUFFER_ALLOC beyond these fails (ENOMEM)
  int pitch_padding = 0;          // bytes added to each allocated row
};

struct DisplayProfile {
  std::string kind = "adf";  // "adf" (ADF and fb0), "fb" (fb0 only), "none"
  FramebufferProfile fb;
  AdfProfile adf;
};

// One input event device ([[input]]), /dev/input/eventN in list order.
struct InputAxis {
  int code = 0;
  int minimum = 0, maximum = 0, fuzz = 0, flat = 0, resolution = 0;
};
struct InputDeviceProfile {
  std::string name;                 // EVIOCGNAME
  int bustype = 0x19, vendor = 1, product = 1, version = 0x100;  // EVIOCGID
  std::vector<int> keys;            // EV_KEY codes
  std::vector<int> rel;             // EV_REL codes
  std::vector<InputAxis> abs;       // EV_ABS axes
  std::vector<int> switches;        // EV_SW codes
  // The board's virtual-key map, served as
  // /sys/board_properties/virtualkeys.<name> when the profile gives one.
  bool has_virtualkeys = false;
  std::string virtualkeys;
};

// How a partition of the phone is there ([storage]): "present",
// "missing" (no mount point at all) or "read-only".
// The storage variables of the phone's environment are set only when the
// profile gives them a text.
struct StorageProfile {
  std::string productinfo = "present";
  std::string data = "present";
  std::string external_storage = "/sdcard";           // EXTERNAL_STORAGE
  std::string secondary_storage = "/storage/sdcard0";  // SECONDARY_STORAGE
};

// The internal eMMC ([emmc]) and the SD card slot ([sdcard]); see the
// block storage section of vphone/README.md.
struct EmmcProfile {
  bool present = true;
  long long sectors = 15269888;  // 7.28 GiB
  bool size_readable = true;     // false: the size attribute cannot be opened
};
struct SdcardProfile {
  bool present = true;              // a card in the slot at power-on
  long long sectors = 31116288;     // 14.8 GiB
  std::string filesystem = "vfat";  // "vfat" or "none" (never formatted)
  bool write_protect = false;       // the partition opens read-only only
  bool size_readable = true;
};

// The phone's indicators ([indicators]): the status LED's colours, the two
// backlights and the vibrator, each a sysfs device that may be absent; see
// the indicators section of vphone/README.md.
struct IndicatorsProfile {
  std::vector<std::string> leds = {"red", "green", "blue"};  // /sys/class/leds/NAME
  int led_max = 255;               // their max_brightness
  bool lcd_backlight = true;       // /sys/class/backlight/zelk_backlight
  int lcd_backlight_max = 255;
  bool key_backlight = true;       // /sys/class/leds/keyboard-backlight
  int key_backlight_max = 1;
  bool vibrator = true;            // /sys/class/timed_output/vibrator
  int vibrator_max_ms = 15000;     // longer requests are cut to this
};

struct Profile {
  std::string name;  // the file's stem, e.g. "default"
  std::string path;  // the file read
  int screen_width = 720;
  int screen_height = 1280;
  std::map<std::string, std::string> properties;  // [properties]
  std::string cmdline;                            // [kernel] cmdline -> /proc/cmdline
  std::string proc_version;                       // [kernel] version -> /proc/version
  std::vector<SeedFile> files;                    // [[files]]
  std::map<std::string, std::string> state;       // [state]: initial state tree values
  ModemProfile modem;                             // [modem]
  DisplayProfile display;                         // [display]
  std::vector<InputDeviceProfile> inputs;         // [[input]]
  StorageProfile storage;                         // [storage]
  IndicatorsProfile indicators;                   // [indicators]
  EmmcProfile emmc;                               // [emmc]
  SdcardProfile sdcard;                           // [sdcard]
  toml::table table;  // the whole merged document, for the device models' sections
};

// The directory of the built-in profiles.
std::string builtin_profile_dir();

// Loads a profile by name (a file of builtin_profile_dir()) or by path
// (anything containing a slash or ending in ".toml").
bool load_profile(const std::string& name_or_path, Profile* out, std::string* error);

}  // namespace vphone
