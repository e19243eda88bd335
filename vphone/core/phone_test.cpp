// The phone as a program inside it sees it: phone_probe runs in the
// sandbox and reports what it found; these tests check the report, the
// state directory and the log.
#include "phone.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "headset_profile.h"
#include "camera_profile.h"
#include "display_profile.h"
#include "indicators_profile.h"
#include "otg_profile.h"
#include "power_supply_profile.h"
#include "sensor_hub_profile.h"
#include "production_record_profile.h"
#include "log_daemon.h"
#include "storage_profile.h"
#include "sysfs.h"
#include "test_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class PhoneTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(vphone::load_profile("default", &profile_, &error)) << error;
    state_dir_ = top_dir_ = vphone::make_test_dir("phone-test").string();
    ASSERT_FALSE(state_dir_.empty());
  }
  void TearDown() override {
    phone_.reset();
    std::error_code ec;
    fs::remove_all(top_dir_, ec);
  }

  vphone::Phone& make_phone(const std::string& what) {
    vphone::PhoneOptions options;
    options.state_dir = state_dir_;
    options.fresh = true;
    options.bin_dir = VPHONE_BIN_DIR;
    options.program = PHONE_PROBE;
    options.program_args = {what};
    phone_ = std::make_unique<vphone::Phone>(profile_, options);
    return *phone_;
  }

  void boot() {
    std::string error;
    ASSERT_TRUE(phone_->start(&error)) << error;
  }

  // Waits for the probe's report to end with done=WHAT (the `count`th time)
  // and returns its lines.
  std::map<std::string, std::string> report(const std::string& what, int count = 1) {
    std::string path = phone_->host_path("/productinfo/probe.txt");
    std::map<std::string, std::string> values;
    for (int i = 0; i < 500; ++i) {
      std::ifstream in(path);
      std::string line;
      int done = 0;
      values.clear();
      while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        values[line.substr(0, eq)] = line.substr(eq + 1);
        if (line == "done=" + what) ++done;
      }
      if (done >= count) return values;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "the probe did not report " << what;
    return values;
  }

  vphone::Profile profile_;
  std::string state_dir_, top_dir_;
  std::unique_ptr<vphone::Phone> phone_;
};

TEST_F(PhoneTest, PhonePathsExistAndNothingOfTheHostShowsThrough) {
  // A phone without indicators, flash, storage and power supplies, whose
  // /sys is then empty.
  profile_.edit_section<vphone::FlashProfile>().control = "none";
  profile_.edit_section<vphone::EmmcProfile>().present = false;
  profile_.edit_section<vphone::SdcardProfile>().present = false;
  profile_.edit_section<vphone::PowerProfile>().battery = false;
  profile_.edit_section<vphone::PowerProfile>().chargers = false;
  profile_.edit_section<vphone::PowerProfile>().fuel_gauge = false;
  profile_.edit_section<vphone::OtgProfile>().kind = "none";
  profile_.edit_section<vphone::IndicatorsProfile>().leds.clear();
  profile_.edit_section<vphone::IndicatorsProfile>().lcd_backlight = false;
  profile_.edit_section<vphone::IndicatorsProfile>().key_backlight = false;
  profile_.edit_section<vphone::IndicatorsProfile>().vibrator = false;
  profile_.edit_section<vphone::HeadsetProfile>().node = false;
  profile_.edit_section<vphone::ChipUidProfile>().node = "none";
  profile_.edit_section<vphone::SensorHubProfile>().present = false;
  make_phone("layout");
  boot();
  auto r = report("layout");
  for (const char* dir : {"system", "data", "productinfo", "cache", "storage", "sdcard", "sys",
                          "dev", "proc", "usr"}) {
    EXPECT_NE(("," + r["root"] + ",").find(std::string(",") + dir + ","), std::string::npos)
        << dir << " missing from / : " << r["root"];
  }
  EXPECT_EQ(r["sys"], "power");  // only the kernel's wake locks
  EXPECT_EQ(r["host_fuse"], "absent");
  EXPECT_EQ(r["etc_shadow"], "absent");
  EXPECT_EQ(r["usr_writable"], "no");
  EXPECT_EQ(r["system_writable"], "no");
  EXPECT_EQ(r["cmdline"], profile_.cmdline);
  EXPECT_EQ(r["bad_reboot"], "-1," + std::to_string(EINVAL));
  for (const char* host_only : {"vda", "sda", "kmsg", "mem", "fuse", "tty0"}) {
    EXPECT_EQ(("," + r["dev"] + ",").find(std::string(",") + host_only + ","), std::string::npos)
        << host_only << " shows in /dev: " << r["dev"];
  }
}

TEST_F(PhoneTest, SysfsWritesReachTheStoreExactly) {
  vphone::Phone& phone = make_phone("sysfs");
  std::vector<std::string> stores;
  std::mutex mutex;
  phone.sysfs().add_attribute(
      "/class/probe/value", 0644, [] { return std::string("255"); },
      [&](const std::string& bytes) {
        std::lock_guard<std::mutex> lock(mutex);
        stores.push_back(bytes);
        return static_cast<int>(bytes.size());
      });
  phone.sysfs().add_value("/class/probe/gone", 0644, "x");
  phone.sysfs().remove("/class/probe/gone");
  boot();
  auto r = report("sysfs");
  EXPECT_EQ(r["value"], "255");
  EXPECT_EQ(r["write"], "1");
  EXPECT_EQ(r["shell"], "0");
  EXPECT_EQ(r["gone"], std::string("error:") + strerror(ENOENT));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(stores, (std::vector<std::string>{"7", "0x30\n"}));
}

TEST_F(PhoneTest, PropertiesComeFromTheProfile) {
  make_phone("props");
  boot();
  auto r = report("props");
  EXPECT_EQ(r["model"], profile_.properties["ro.product.model"]);
  EXPECT_EQ(r["unset"], "fallback");
}

// The world outside the phone (the viewer's state API) may set a key only
// to what its type takes; free text is left only where a key holds text by
// design (a device's address and name, a fault's answer, a status line).
TEST_F(PhoneTest, EveryKeyTheWorldMaySetSaysWhatItTakes) {
  make_phone("props");
  boot();
  report("props");
  const char* const kTextByDesign[] = {
      "audio.fill",      "battery.current", "battery.health", "bt.device.",      "chip.uid",
      "emmc.size",       "fm.stations",     "gps.satellites", "gps.sv_count",    "modem.fault.",
      "otg.status_text", "sdcard.size",     "sensorhub.status", "wifi.ap.",
  };
  auto by_design = [&](const std::string& key) {
    for (const char* k : kTextByDesign) {
      std::string name = k;
      if (name.back() == '.' ? key.rfind(name, 0) == 0 : key == name) return true;
    }
    return false;
  };
  for (const vphone::StateTree::Item& item : phone_->state().items()) {
    if (item.type.kind != vphone::KeyType::Kind::kText || !item.type.settable) continue;
    EXPECT_TRUE(by_design(item.key)) << item.key << " takes any text from outside";
  }
  // Outputs and typed inputs refuse what does not fit, naming the key.
  struct Case {
    const char* key;
    const char* value;
  };
  for (const Case& c : {Case{"audio.loop", "1"}, Case{"bt.adapter", "1"}, Case{"bt.module", "banana"},
                        Case{"wakeup.speak", "yes"}, Case{"modem_control.owner", "root"},
                        Case{"modem_control.connections", "3"}, Case{"fingerprint.spi_test", "ok"},
                        Case{"mixer.micbias2_power", "1"}, Case{"sensorhub.command", "x"}}) {
    ASSERT_TRUE(phone_->state().has(c.key)) << c.key;
    std::string error;
    EXPECT_FALSE(phone_->state().set_input(c.key, c.value, &error)) << c.key << "=" << c.value;
    EXPECT_NE(error.find(c.key), std::string::npos) << error;
  }
}

TEST_F(PhoneTest, StartsBelowAStateDirectoryDeeperThanASocketAddressHolds) {
  // Every socket of the phone's /dev lies beyond 108 bytes of path here.
  std::string deep = state_dir_;
  while (deep.size() < 160) deep += "/a-checkout-path-of-some-length";
  state_dir_ = deep;
  make_phone("props");
  boot();
  auto r = report("props");
  EXPECT_EQ(r["model"], profile_.properties["ro.product.model"]);  // through the property service
}

TEST_F(PhoneTest, LogcatWritesThreadtimeLinesToAFileAndFollows) {
  vphone::Phone& phone = make_phone("logcat");
  boot();
  auto r = report("logcat");
  EXPECT_EQ(r["system"], "0");
  std::string path = phone.host_path("/data/probe-log.txt");
  std::string text;
  for (int i = 0; i < 250 && text.find("after logcat 2") == std::string::npos; ++i) {
    std::this_thread::sleep_for(20ms);
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    text = all.str();
  }
  EXPECT_NE(text.find(" D PROBE   : before logcat 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" E PROBE   : after logcat 2\n"), std::string::npos) << text;
}

// The program's sync() is the preload's and its shell's `sync` the phone's
// own: both flush the phone's file systems instead of the workstation's.
TEST_F(PhoneTest, SyncFlushesThePhoneThroughItsOwnCommands) {
  vphone::Phone& phone = make_phone("sync");
  boot();
  auto r = report("sync");
  EXPECT_NE(r["sync_from"].find("libvphone-preload.so"), std::string::npos) << r["sync_from"];
  EXPECT_EQ(r["shell_sync"], "0");
  EXPECT_EQ(r["shell_sync_path"], "/system/bin/sync");
  std::ifstream in(phone.host_path("/data/synced"));
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "kept");
}

// The models attach while the sandbox is laid out; one that cannot attach
// still ends the start before the program runs.
TEST_F(PhoneTest, AModelThatCannotAttachEndsTheStartBeforeTheProgramRuns) {
  profile_.edit_section<vphone::DisplayProfile>().fb.line_length = 4;
  vphone::Phone& phone = make_phone("layout");
  std::string error;
  EXPECT_FALSE(phone.start(&error));
  EXPECT_NE(error.find("line_length 4 is shorter"), std::string::npos) << error;
  EXPECT_FALSE(phone.program_running());
  EXPECT_FALSE(fs::exists(phone.host_path("/productinfo/probe.txt")));
  for (const vphone::LogLine& line : phone.log().lines()) {
    EXPECT_EQ(line.text.find("started /system/bin/"), std::string::npos) << line.text;
  }
  // Asked again, the start fails again rather than calling the phone started.
  EXPECT_FALSE(phone.start(&error));
}

TEST_F(PhoneTest, AFullPartitionRefusesGrowthAsAFullFileSystemDoes) {
  profile_.edit_section<vphone::SdcardProfile>().full = true;
  make_phone("full");
  boot();
  auto r = report("full");
  EXPECT_EQ(r["variable"], "removed");  // the program's children never see the list
  EXPECT_EQ(r["create"], "ok");
  const std::string enospc = "-1," + std::to_string(ENOSPC);
  const std::pair<const char*, std::string> writes[] = {
      {"new_write", enospc}, {"across_end", "2,0"}, {"inside", "10,0"}, {"at_end", enospc}, {"append", enospc},
      {"data_write", "512,0"}};
  for (const auto& [what, expected] : writes) EXPECT_EQ(r[what], expected) << what;
  EXPECT_EQ(r["new_size"], "0");
  EXPECT_EQ(r["truncate"], "0");
  EXPECT_EQ(r["fstatfs_free"], "0");
  EXPECT_EQ(r["statvfs_avail"], "0");
  EXPECT_EQ(r["statvfs_blocks"], "some");
  EXPECT_EQ(r["data_avail"], "some");
  EXPECT_EQ(fs::file_size(phone_->host_path("/storage/sdcard0/new.txt")), 10u);
}

TEST_F(PhoneTest, RecoveryWipeEmptiesDataAndCacheButKeepsProductinfo) {
  vphone::Phone& phone = make_phone("reboot");
  boot();
  ASSERT_TRUE(phone.wait_boot_count(2, 10s));
  auto r = report("reboot");  // the first boot never gets to "done"
  EXPECT_EQ(r["first_boot"], "yes");
  EXPECT_EQ(r["second_boot"], "yes");
  EXPECT_EQ(r.count("returned"), 0u) << "android_reboot returned";
  EXPECT_EQ(r["data"], "misc");  // made again at boot, as the platform does
  EXPECT_EQ(r["productinfo_kept"], "kept");
  EXPECT_FALSE(fs::exists(phone.host_path("/cache/recovery/command")));
  bool saw_wipe = false, saw_command = false;
  for (const vphone::LogLine& line : phone.log().lines()) {
    if (line.tag != "recovery") continue;
    if (line.text.find("Wiping /data") != std::string::npos) saw_wipe = true;
    if (line.text.find("--wipe_data") != std::string::npos) saw_command = true;
  }
  EXPECT_TRUE(saw_command);
  EXPECT_TRUE(saw_wipe);
}

}  // namespace
