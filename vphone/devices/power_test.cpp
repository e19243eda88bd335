// The power and storage models: the wall clock's rate and steps as the
// program's preload computes them from the shared page.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "clock_page.h"
#include "mount_wire.h"
#include "otg_device.h"
#include "power_supply.h"
#include "rtc_device.h"
#include "storage.h"
#include "sysfs.h"

namespace vphone {
namespace {

// Makes a fresh directory under TMPDIR, or under /tmp when that variable is unset or empty.
// mkdtemp writes the chosen name over the X's in place, which is why the template is a writable
// string that is then returned. A failure gives an empty string, so callers must test for it.
std::string temp_dir(const char* name) {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + name + ".XXXXXX";
  return mkdtemp(tmpl.data()) ? tmpl : std::string();
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

TEST(ClockSettings, RateAndOffsetTexts) {
  double v = -1;
  EXPECT_TRUE(parse_clock_rate("1", &v));
  EXPECT_EQ(v, 1.0);
  EXPECT_TRUE(parse_clock_rate("0", &v));
  EXPECT_EQ(v, 0.0);
  EXPECT_TRUE(parse_clock_rate("2.5", &v));
  // The whole text must be a plain rate: "1 " fails for its trailing blank, and "1e9" and "nan"
  // fail although strtod would read both as numbers.
  for (const char* bad : {"", "-1", "fast", "1e9", "nan", "1 "}) EXPECT_FALSE(parse_clock_rate(bad, &v)) << bad;
  // An offset may be negative, unlike a rate, but it must still be finite.
  EXPECT_TRUE(parse_clock_offset("-3600", &v));
  EXPECT_EQ(v, -3600.0);
  EXPECT_FALSE(parse_clock_offset("inf", &v));
}

TEST(Clock, StopsRunsFastAndSteps) {
  std::string dir = temp_dir("rtc_test");
  ASSERT_FALSE(dir.empty());
  Rtc rtc;
  std::string error;
  ASSERT_TRUE(rtc.start(PhoneRoot::of(dir), "/clock", 1.0, 0.0, &error)) << error;
  auto host_now = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch()).count();
  };
  // The two clocks are read one after the other, so they can only agree within a tolerance, here
  // 50 ms.
  EXPECT_LT(std::llabs(rtc.now_ns() - host_now()), 50'000'000LL);

  rtc.set_rate(0);
  long long frozen = rtc.now_ns();
  pause_ms(120);
  // At rate 0 the reading must be exactly equal, with no tolerance, however long the pause.
  EXPECT_EQ(rtc.now_ns(), frozen);

  // Running again goes on from where it stood, not from the host's time.
  rtc.set_rate(2);
  long long before = rtc.now_ns();
  // Had the 120 ms pause been counted, the difference would be at least 120 ms. The 5 ms allowed
  // covers the time that passes between set_rate(2) and this reading.
  EXPECT_LT(before - frozen, 5'000'000LL);
  pause_ms(200);
  long long ran = rtc.now_ns() - before;
  // 200 ms at rate 2 is 400 ms of clock time, less 20 ms of slack. There is no upper bound because
  // a sleep may overrun on a busy host.
  EXPECT_GT(ran, 380'000'000LL);

  rtc.set_rate(1);
  long long t0 = rtc.now_ns();
  rtc.set_offset(-7200);
  // The step from offset 0 to -7200 s moves the clock back by 7,200,000,000,000 ns, so adding that
  // to the difference must leave nearly zero.
  EXPECT_LT(std::llabs(rtc.now_ns() - t0 + 7200'000'000'000LL), 50'000'000LL);
  rtc.detach();
  unlink((dir + "/clock").c_str());
  rmdir(dir.c_str());
}

// The rate scaling both the clock model and the 32-bit preload use: the
// exact product's truncation toward zero, without wider integers.
TEST(Clock, ScaledTimeIsTheTruncatedProduct) {
  // Rates are in millionths, so 1000000 is normal speed. The negative cases tell truncation from
  // flooring: -1 at 3 is -0.000003, which must give 0 and not -1, and -999999 at 500000 must give
  // -499999.
  struct Case { int64_t since, rate; } cases[] = {
      {0, 1000000},          {1, 1000000},           {999999, 500000},
      {-999999, 500000},     {-1, 3},                {1500000, 1500000},
      {-2500001, 2000000},   {86400000000000, 0},    {86400000000000, 60000000},
      {-86400000000123, 999999}, {9000000000000000, 1000}, {123456789, -2000000}};
  for (const Case& c : cases) {
    // The reference needs 128 bits: a day of 86400000000000 ns times 60000000 is about 5.2e21,
    // beyond int64_t, while the quotient fits again.
    const int64_t exact = static_cast<int64_t>(static_cast<__int128>(c.since) * c.rate / 1000000);
    EXPECT_EQ(scaled_ns(c.since, c.rate), exact) << c.since << " at " << c.rate;
  }
}

TEST(StopCharge, TakesTheDigitWithItsEnd) {
  bool stop = false;
  // The explicit length of 2 keeps the NUL in the string, as when a writer sends the digit with
  // its terminator.
  EXPECT_TRUE(parse_stop_charge(std::string("1\0", 2), &stop));
  EXPECT_TRUE(stop);
  EXPECT_TRUE(parse_stop_charge("0\n", &stop));
  EXPECT_FALSE(stop);
  EXPECT_TRUE(parse_stop_charge("1", &stop));
  // Only one digit is taken, so "10" fails although it begins with a valid one. A lone NUL is an
  // end without a digit and fails too.
  for (const std::string& bad : {std::string(), std::string("2"), std::string("10"), std::string("on"), std::string("\0", 1)}) {
    EXPECT_FALSE(parse_stop_charge(bad, &stop)) << bad;
  }
}

TEST(PowerSupplyModel, CurrentFollowsChargersAndTheSwitch) {
  StateTree state;
  SysFs fs;
  PowerSupply supply;
  PowerProfile profile;
  std::string error;
  ASSERT_TRUE(supply.start(profile, state, fs, &error)) << error;
  const std::string battery = "/class/power_supply/battery/";
  EXPECT_EQ(fs.show(battery + "real_time_current"), "450\n");
  EXPECT_EQ(fs.show("/class/power_supply/zelkfgu/fgu_current"), "300\n");  // 450 in, 150 drawn
  EXPECT_EQ(fs.show(battery + "charger_voltage"), "5000\n");
  // charging.active is derived: the test never sets it, but it follows both the stop switch and
  // the chargers. With charging stopped nothing flows in, and the gauge shows 0 - 150 = -150.
  state.set("charging.stop", "1", nullptr);
  EXPECT_EQ(state.get("charging.active"), "0");
  EXPECT_EQ(fs.show(battery + "real_time_current"), "discharging\n");
  EXPECT_EQ(fs.show("/class/power_supply/zelkfgu/fgu_current"), "-150\n");
  state.set("charging.stop", "0", nullptr);
  // The switch allows charging again, but the only connected charger goes, so the battery still
  // discharges and the charger voltage drops to 0.
  state.set("charger.usb", "0", nullptr);
  EXPECT_EQ(fs.show(battery + "real_time_current"), "discharging\n");
  EXPECT_EQ(fs.show(battery + "charger_voltage"), "0\n");
  // Either charger is enough: ac alone starts charging while usb stays off.
  state.set("charger.ac", "1", nullptr);
  EXPECT_EQ(state.get("charging.active"), "1");
  // A reading that is no number charges nothing through the gauge.
  state.set("battery.current", "rubbish", nullptr);
  EXPECT_EQ(fs.show("/class/power_supply/zelkfgu/fgu_current"), "-150\n");
  supply.detach();
}

TEST(PowerSupplyModel, ExternalChipAndMissingParts) {
  StateTree state;
  SysFs fs;
  PowerSupply supply;
  PowerProfile profile;
  profile.charger_ic = "external";
  profile.fuel_gauge = false;
  profile.chargers = false;
  std::string error;
  ASSERT_TRUE(supply.start(profile, state, fs, &error)) << error;
  // With an external chip the node shows this fixed text in place of a current, even though a
  // charger is connected by default.
  EXPECT_EQ(fs.show("/class/power_supply/battery/real_time_current"), "ext charge ic\n");
  // The gauge's whole directory must be absent, not just its attribute.
  EXPECT_FALSE(fs.exists("/class/power_supply/zelkfgu"));
  EXPECT_FALSE(fs.exists("/class/power_supply/usb/online"));
  supply.detach();
}

TEST(UsbOtgModel, EachKindHasItsNodesAndTheStickFollowsTheCable) {
  struct Kind {
    const char* kind;
    const char* role_node;
    const char* host_text;
  } kinds[] = {
      {"type-c", "/class/dual_role_usb/zelk_dual_role_usb/data_role", "host\n"},
      {"type-a", "/devices/20200000.usb/otg_status", "low\n"},
      {"usb3", "/devices/soc/soc:ap-ahb/20500000.usb3/otg_status", "low\n"},
  };
  // Each kind gets its own state and sysfs, so a node left by one kind cannot satisfy or spoil the
  // checks of the next.
  for (const Kind& k : kinds) {
    StateTree state;
    SysFs fs;
    UsbOtg otg;
    OtgProfile profile;
    profile.kind = k.kind;
    std::string error;
    ASSERT_TRUE(otg.start(profile, state, fs, &error)) << error;
    for (const Kind& other : kinds) {
      // The conversion to std::string makes this compare the paths' text and not their pointers.
      if (std::string(other.role_node) != k.role_node) {
        EXPECT_FALSE(fs.exists(other.role_node)) << k.kind;
      }
    }
    // The disk needs both the host cable and the stick. The steps below take away one at a time,
    // and it must vanish each time.
    EXPECT_FALSE(fs.exists("/block/sda")) << k.kind;
    state.set("otg.cable", "host", nullptr);
    EXPECT_EQ(fs.show(k.role_node), k.host_text) << k.kind;
    EXPECT_EQ(fs.show("/block/sda/size"), "7831552\n") << k.kind;
    state.set("otg.stick", "0", nullptr);
    EXPECT_FALSE(fs.exists("/block/sda")) << k.kind;
    state.set("otg.stick", "1", nullptr);
    state.set("otg.cable", "device", nullptr);
    EXPECT_FALSE(fs.exists("/block/sda")) << k.kind;
    // The override is shown as it stands, without the newline that the model's own texts end in.
    state.set("otg.status_text", "garbage", nullptr);
    EXPECT_EQ(fs.show(k.role_node), "garbage") << k.kind;
    otg.detach();
  }
}

TEST(MountRequest, FiveFieldsOrNothing) {
  MountRequest r;
  // The fields take 21 + 8 + 5 + 2 + 1 = 37 bytes with their NULs, and the last field is empty.
  // The literal is split before "0" because "\00" would be read as one octal escape.
  std::string good("/dev/block/mmcblk1p1\0/sdcard\0vfat\0" "0\0\0", 37);
  ASSERT_TRUE(parse_mount_request(good, &r));
  EXPECT_EQ(r.source, "/dev/block/mmcblk1p1");
  EXPECT_EQ(r.target, "/sdcard");
  EXPECT_EQ(r.type, "vfat");
  EXPECT_EQ(r.flags, 0u);
  EXPECT_EQ(r.data, "");
  const std::string bad[] = {
      "",
      std::string("a\0b\0c\0" "0\0", 8),             // four fields
      std::string("a\0b\0c\0x\0\0", 10),           // flags not a number
      std::string("a\0b\0c\0" "0\0d\0e", 11),      // bytes after the last field
      std::string("a\0b\0c\0" "99999999999999999999999\0\0", 30),
      std::string(kMountRequestMax + 1, '\0'),
  };
  // The size identifies a failing case, since the bytes themselves contain NULs and would print
  // badly.
  for (const std::string& bytes : bad) EXPECT_FALSE(parse_mount_request(bytes, &r)) << bytes.size();
}

}  // namespace
}  // namespace vphone
