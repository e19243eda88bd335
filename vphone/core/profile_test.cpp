// Profiles load with their base merged in, and every mistake is refused
// with the file, line and key named.
#include "profile.h"

#include "display_profile.h"
#include "evdev_profile.h"
#include "modem_profile.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>

using vphone::load_profile;
using vphone::Profile;

namespace {

// Every profile goes straight into the one test temp directory, so a profile can name another as
// its base by bare name. The same name written twice overwrites the first file, so tests that use
// this helper need distinct names. The name also becomes the file's stem, which is what the loader
// reports as the profile's name.
std::string write_profile(const std::string& name, const std::string& text) {
  std::string dir = testing::TempDir();
  std::string path = dir + "/" + name + ".toml";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file. A named stream would still be open at the return unless closed by hand, and its text
  // could sit in the buffer.
  std::ofstream(path) << text;
  return path;
}

}  // namespace

// "default" has neither a slash nor a ".toml" ending, so it is looked up among the built-in
// profiles. The cmdline and properties are only required to be non-empty, so their text can change
// without touching this test.
TEST(Profile, DefaultProfileLoads) {
  Profile p;
  std::string error;
  // ASSERT ends the test here with the loader's own message; with EXPECT the checks below would
  // run on a profile that was never filled in.
  ASSERT_TRUE(load_profile("default", &p, &error)) << error;
  EXPECT_EQ(p.name, "default");
  EXPECT_EQ(p.screen_width, 720);
  EXPECT_EQ(p.screen_height, 1280);
  EXPECT_FALSE(p.cmdline.empty());
  EXPECT_FALSE(p.properties.empty());
}

TEST(Profile, BaseIsMergedKeyByKey) {
  // The returned path is dropped because the child finds this file by its bare name, in the
  // directory they share.
  write_profile("pbase", "[screen]\nwidth = 480\nheight = 854\n[properties]\n\"a\" = \"1\"\n"
                         "\"b\" = \"2\"\n");
  // The child changes only height and "b", which leaves width 480 and "a" to come from the base;
  // replacing whole tables would lose both. "b" is an unquoted TOML integer here, while properties
  // are held as text, so it has to arrive as "3".
  std::string path = write_profile("pchild", "base = \"pbase\"\n[screen]\nheight = 800\n"
                                             "[properties]\n\"b\" = 3\n");
  Profile p;
  std::string error;
  ASSERT_TRUE(load_profile(path, &p, &error)) << error;
  EXPECT_EQ(p.screen_width, 480);
  EXPECT_EQ(p.screen_height, 800);
  EXPECT_EQ(p.properties["a"], "1");
  EXPECT_EQ(p.properties["b"], "3");
}

// A base named by absolute path is taken as it is (it used to get the
// profile's directory put in front), and a bare name that is not beside the
// profile is a shipped profile, so a profile kept anywhere can build on
// "default".
TEST(Profile, BaseByAbsolutePathAndShippedName) {
  // mkdtemp writes the generated name over the six X's in place, so it is given the string's own
  // buffer, and dir names the new directory afterwards. A fresh directory matters for the lookup:
  // nothing left by another test can be found beside the profiles.
  std::string dir = testing::TempDir() + "/base-lookup-XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  std::string base = dir + "/absbase.toml";
  std::ofstream(base) << "[screen]\nwidth = 480\nheight = 854\n";
  // The additions are done before the stream output, so the absolute path ends up inside the
  // quotes of the base line.
  std::ofstream(dir + "/mine.toml") << "base = \"" + base + "\"\n[screen]\nheight = 800\n";
  // No default.toml exists in this directory, so the name has to fall through to the built-in
  // profile.
  std::ofstream(dir + "/user.toml") << "base = \"default\"\n[screen]\nheight = 1000\n";
  Profile p;
  std::string error;
  ASSERT_TRUE(load_profile(dir + "/mine.toml", &p, &error)) << error;
  EXPECT_EQ(p.screen_width, 480);
  EXPECT_EQ(p.screen_height, 800);
  Profile user;
  ASSERT_TRUE(load_profile(dir + "/user.toml", &user, &error)) << error;
  // The width can only have come from the base, as user.toml sets the height alone.
  EXPECT_EQ(user.screen_width, 720);
  EXPECT_EQ(user.screen_height, 1000);
  EXPECT_FALSE(user.properties.empty());  // the shipped default's
}

// A mistake in a profile that has a base names its own line, in its own
// file, and a mistake in the base names the base's (the merge used to lose
// every line of the profile and say line 0).
TEST(Profile, MistakesInBasedProfilesNameTheirLine) {
  std::string dir = testing::TempDir() + "/base-lines-XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  std::ofstream(dir + "/child.toml") << "base = \"default\"\n\n[screen]\nheight = 0\n";
  std::ofstream(dir + "/badbase.toml") << "[screen]\n\nwidth = 3\n";
  std::ofstream(dir + "/child2.toml") << "base = \"badbase\"\n[kernel]\ncmdline = \"x\"\n";
  Profile p;
  std::string error;
  EXPECT_FALSE(load_profile(dir + "/child.toml", &p, &error));
  // File, line and key are matched as one string, so a right line number attached to the wrong
  // file fails.
  EXPECT_NE(error.find(dir + "/child.toml:4: key \"screen.height\""), std::string::npos) << error;
  EXPECT_FALSE(load_profile(dir + "/child2.toml", &p, &error));
  EXPECT_NE(error.find(dir + "/badbase.toml:3: key \"screen.width\""), std::string::npos) << error;
}

// An unknown profile's message lists the profiles there are.
TEST(Profile, UnknownProfileListsTheShippedOnes) {
  Profile p;
  std::string error;
  EXPECT_FALSE(load_profile("no-such-phone", &p, &error));
  EXPECT_NE(error.find("no-such-phone.toml: profile file is missing"), std::string::npos) << error;
  // The comma and space show that the name stands in a list with another after it, not merely
  // somewhere in the text.
  EXPECT_NE(error.find("default, "), std::string::npos) << error;
  EXPECT_NE(error.find("small-screen"), std::string::npos) << error;
  // The list holds profile names, not file names. The missing file's own "no-such-phone.toml" does
  // not trip this check, because a colon follows it instead of a comma.
  EXPECT_EQ(error.find(".toml,"), std::string::npos) << error;
}

// One file carries its bytes inline, the other takes them from a source file, named relative to
// the profile's directory. TOML writes octal as 0o600, which is 0600 in C++.
TEST(Profile, SeedFilesFromTextAndFromSource) {
  std::string dir = testing::TempDir();
  std::ofstream(dir + "/seed.conf") << "seeded";
  std::string path = write_profile(
      "pfiles", "[[files]]\npath = \"/system/a\"\ntext = \"A\"\nmode = 0o600\n"
                "[[files]]\npath = \"/system/b\"\nsource = \"seed.conf\"\n");
  Profile p;
  std::string error;
  ASSERT_TRUE(load_profile(path, &p, &error)) << error;
  // Stops the test before the indexing below could run past the end of a shorter list.
  ASSERT_EQ(p.files.size(), 2u);
  EXPECT_EQ(p.files[0].content, "A");
  EXPECT_EQ(p.files[0].mode, 0600u);
  EXPECT_EQ(p.files[1].content, "seeded");
}

// One row of the table of refused profiles. The name serves both as the file's stem and as the
// test's name, so it must be unique and hold only letters, digits and underscores. The text ends
// at its first NUL, as it is a plain C string.
struct BadProfile {
  const char* name;
  const char* text;
  // Matched anywhere in the message. A row that starts with ":3:" also pins the line; one that
  // starts with "key" leaves the line open.
  const char* expected;  // what the message must contain, besides the file
};

class ProfileRefused : public testing::TestWithParam<BadProfile> {};

// The path and the expected text are searched for separately, so they need not be adjacent. For
// missing_base this means that the message must name both the profile that was loaded and the
// absent nowhere.toml. The contents of p after a refusal are not checked.
TEST_P(ProfileRefused, NamesFileLineAndKey) {
  const BadProfile& bad = GetParam();
  std::string path = write_profile(bad.name, bad.text);
  Profile p;
  std::string error;
  EXPECT_FALSE(load_profile(path, &p, &error));
  EXPECT_NE(error.find(path), std::string::npos) << error;
  EXPECT_NE(error.find(bad.expected), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileRefused,
    testing::Values(
        BadProfile{"unknown_key", "[screen]\nwidth = 720\nwidht = 3\n", ":3: key \"screen.widht\""},
        BadProfile{"unknown_section", "\n[scren]\nwidth = 1\n", ":2: key \"scren\""},
        BadProfile{"wrong_type", "[screen]\nwidth = \"720\"\n", ":2: key \"screen.width\" must be"},
        BadProfile{"out_of_range", "[screen]\nheight = 0\n", ":2: key \"screen.height\""},
        BadProfile{"missing_source", "[[files]]\npath = \"/x\"\nsource = \"nope.txt\"\n",
                   "key \"files.source\" names a missing file"},
        BadProfile{"relative_path", "[[files]]\npath = \"x\"\ntext = \"\"\n", "key \"files.path\""},
        BadProfile{"syntax", "[screen\n", ":1:"},
        // Input that once reached the TOML library's own checks, and bytes
        // that are not UTF-8 (a stray byte, an overlong form, a surrogate).
        BadProfile{"inline_table_header", "[{torage]\n", ":1: Error while parsing key"},
        BadProfile{"inline_table_array_header", "a = 1\n[[{a]]\n", ":2: Error while parsing key"},
        BadProfile{"latin_letter_after_value", "a = \"\xCA\xA2\"\xCA\xA2\n", ":1: Error while parsing"},
        // A float where an integer goes, too large for one (the library's
        // float-to-integer conversion was undefined there).
        BadProfile{"float_past_integer", "[screen]\nwidth = 7e20\n", ":2: key \"screen.width\" must be an integer"},
        BadProfile{"stray_byte", "a = \"\xff\"\n", ":1: not UTF-8 text (byte 5)"},
        BadProfile{"overlong", "a = 1\n\xC0\xAF\n", ":2: not UTF-8 text"},
        BadProfile{"surrogate", "a = \"\xED\xA0\x80\"\n", ":1: not UTF-8 text"},
        BadProfile{"cut_sequence", "a = \"\xCA", ":1: not UTF-8 text"},
        BadProfile{"missing_base", "base = \"nowhere\"\n", "nowhere.toml: profile file is missing"},
        BadProfile{"long_property", "[properties]\n\"p\" = \"0123456789012345678901234567890123456789"
                                    "01234567890123456789012345678901234567890123456789xx\"\n",
                   ":2: key \"properties.p\""},
        BadProfile{"modem_unknown_key", "[modem]\nimei = []\nsim_states = []\nversoin = \"x\"\n",
                   ":4: key \"modem.versoin\" is not a known key"},
        BadProfile{"modem_wrong_type", "[modem]\nregister_delay_ms = \"3\"\n",
                   ":2: key \"modem.register_delay_ms\" must be an integer"},
        BadProfile{"modem_imei_not_text", "[modem]\nimei = [1]\nsim_states = [0]\n",
                   ":2: key \"modem.imei\" must be an array of strings"},
        BadProfile{"modem_imei_per_slot", "[modem]\nimei = [\"1\"]\nsim_states = [0, 0]\n",
                   "key \"modem.imei\" must name one IMEI per SIM slot"},
        BadProfile{"modem_flavour", "[modem]\nflavour = \"gsm\"\n", ":2: key \"modem.flavour\""},
        BadProfile{"modem_late_port", "[modem.late_ports]\nstty_x1 = 5\n",
                   ":2: key \"modem.late_ports.stty_x1\" is not a modem port"},
        BadProfile{"modem_absent_port", "[modem]\nabsent_ports = [\"ttyS0\"]\n",
                   ":2: key \"modem.absent_ports\" names \"ttyS0\""},
        BadProfile{"modem_fault_kind",
                   "[[modem.faults]]\ncommand = \"AT\"\nkind = \"slowly\"\n",
                   "key \"modem.faults.kind\" must be one of"},
        BadProfile{"modem_fault_key",
                   "[[modem.faults]]\ncommand = \"AT\"\nkind = \"slow\"\ndelay = 3\n",
                   ":4: key \"modem.faults.delay\" is not a known key"},
        BadProfile{"display_kind", "[display]\nkind = \"lcd\"\n", ":2: key \"display.kind\" must be"},
        BadProfile{"display_fb_key", "[display.fb]\nxres = 720\nsmem = 5\n",
                   ":3: key \"display.fb.smem\" is not a known key"},
        BadProfile{"display_fb_depth", "[display.fb]\nbits_per_pixel = 12\n",
                   "key \"display.fb.bits_per_pixel\" must be a multiple of 8"},
        BadProfile{"display_adf_type", "[display.adf]\nprimary = 1\n",
                   ":2: key \"display.adf.primary\" must be true or false"},
        BadProfile{"display_adf_format", "[display.adf]\nformats = [\"RX2\"]\n",
                   ":2: key \"display.adf.formats\" must hold four-character"},
        BadProfile{"input_key_name", "[[input]]\nname = \"k\"\nkeys = [\"powr\"]\n",
                   ":3: key \"input.keys\" holds \"powr\""},
        BadProfile{"input_axis", "[[input]]\nname = \"t\"\nabs = { mt_posx = [0, 1] }\n",
                   ":3: key \"input.abs.mt_posx\" is not a known axis"},
        BadProfile{"input_range", "[[input]]\nname = \"t\"\nabs = { x = [5, 1] }\n",
                   ":3: key \"input.abs.x\" must be [min, max]"},
        BadProfile{"input_unknown_key", "[[input]]\nname = \"t\"\nkey = [\"power\"]\n",
                   ":3: key \"input.key\" is not a known key"},
        BadProfile{"input_no_name", "[[input]]\nkeys = [\"power\"]\n", "key \"input.name\" is needed"},
        BadProfile{"virtualkeys_type", "[[input]]\nname = \"t\"\nvirtualkeys = 1\n",
                   ":3: key \"input.virtualkeys\" must be a string"},
        BadProfile{"virtualkeys_name", "[[input]]\nname = \"a/b\"\nvirtualkeys = \"0x01:158:1:1:1:1\"\n",
                   "key \"input.virtualkeys\" needs a device name that can be a file name"},
        BadProfile{"storage_value", "[storage]\ndata = \"gone\"\n",
                   ":2: key \"storage.data\" must be \"present\", \"missing\" or \"read-only\""},
        // Only /productinfo can be full: logcat, which runs without the
        // preload, writes the program's log file on /data.
        BadProfile{"storage_data_full", "[storage]\ndata = \"full\"\n",
                   ":2: key \"storage.data\" must be \"present\", \"missing\" or \"read-only\""},
        BadProfile{"emmc_sectors", "[emmc]\nsectors = -1\n", ":2: key \"emmc.sectors\" must be between"},
        BadProfile{"sdcard_filesystem", "[sdcard]\nfilesystem = \"ext4\"\n",
                   ":2: key \"sdcard.filesystem\" must be \"vfat\" or \"none\""},
        BadProfile{"indicators_led", "[indicators]\nleds = [\"amber\"]\n",
                   ":2: key \"indicators.leds\" names \"amber\""},
        BadProfile{"indicators_refusal", "[indicators]\nrefuse_writes = \"EPERM\"\n",
                   ":2: key \"indicators.refuse_writes\" must be \"\", \"EIO\" or \"EACCES\""},
        BadProfile{"audio_mode", "[audio]\nmode = \"fast\"\n", ":2: key \"audio.mode\" must be"},
        BadProfile{"audio_pipe_outside", "[audio]\npipes = [\"/system/x\"]\n", ":2: key \"audio.pipes\" names"},
        BadProfile{"headset_key", "[headset]\nbutton_key = \"kazoo\"\n", ":2: key \"headset.button_key\""},
        BadProfile{"fm_stations", "[fm]\nstations = \"1021\"\n", ":2: key \"fm.stations\" must be"},
        BadProfile{"fm_unknown", "[fm]\npresent = true\nstation = \"1021:9\"\n", ":3: key \"fm.station\""},
        BadProfile{"mixer_control", "[mixer]\ncontrols = [\"\"]\n", ":2: key \"mixer.controls\""},
        BadProfile{"voice_dsp_answer", "[voice_dsp]\nfirmware_answer = \"two\"\n",
                   ":2: key \"voice_dsp.firmware_answer\" must be"}),
    [](const testing::TestParamInfo<BadProfile>& info) { return std::string(info.param.name); });

TEST(Profile, DefaultModemIsAWModemWithTwoGoodCards) {
  Profile p;
  std::string error;
  ASSERT_TRUE(load_profile("default", &p, &error)) << error;
  // Indexing the map adds an empty string for a missing key, so an absent property shows up as a
  // failed comparison. It also needs a profile that is not const.
  EXPECT_EQ(p.properties["persist.modem.l.enable"], "0");
  EXPECT_EQ(p.properties["ro.modem.w.count"], "2");
  EXPECT_EQ(p.section<vphone::ModemProfile>().sim_states, (std::vector<std::string>{"0", "0"}));
  // Two IMEIs go with the two SIM states, as the loader demands one per slot. The count is
  // asserted first because imei[0] is read next.
  ASSERT_EQ(p.section<vphone::ModemProfile>().imei.size(), 2u);
  EXPECT_EQ(p.section<vphone::ModemProfile>().imei[0].size(), 15u);
  EXPECT_NE(p.section<vphone::ModemProfile>().cali_gsm.find("BIT0:"), std::string::npos);
  EXPECT_NE(p.section<vphone::ModemProfile>().cali_wcdma.find("BAND"), std::string::npos);
  EXPECT_NE(p.section<vphone::ModemProfile>().cali_lte.find("LTE"), std::string::npos);
  EXPECT_TRUE(p.section<vphone::ModemProfile>().faults.empty());
}

// The keys of [modem] itself must come before the [modem.late_ports] header, since a TOML header
// ends the table above it. One IMEI and one SIM state keep the per-slot rule satisfied. The state
// is written as the integer 3 and read back as the text "3".
TEST(Profile, ModemFaultsAndPortsAreRead) {
  std::string path = write_profile(
      "pmodem", "[modem]\nflavour = \"lte\"\nimei = [\"1\"]\nsim_states = [3]\n"
                "absent_ports = [\"stty_lte2\"]\n[modem.late_ports]\nstty_lte1 = 250\n"
                "[[modem.faults]]\ncommand = \"AT+SGMR*\"\nport = \"stty_lte1\"\n"
                "kind = \"cut\"\npieces = 4\ndelay_ms = 10\ntimes = 2\n");
  Profile p;
  std::string error;
  ASSERT_TRUE(load_profile(path, &p, &error)) << error;
  EXPECT_EQ(p.section<vphone::ModemProfile>().flavour, "lte");
  EXPECT_EQ(p.section<vphone::ModemProfile>().sim_states, (std::vector<std::string>{"3"}));
  EXPECT_EQ(p.section<vphone::ModemProfile>().absent_ports, (std::vector<std::string>{"stty_lte2"}));
  // section() returns a const reference, so the map's operator[] is not available; at() throws
  // when the port is missing, which fails the test.
  EXPECT_EQ(p.section<vphone::ModemProfile>().late_ports.at("stty_lte1"), 250);
  ASSERT_EQ(p.section<vphone::ModemProfile>().faults.size(), 1u);
  EXPECT_EQ(p.section<vphone::ModemProfile>().faults[0].command, "AT+SGMR*");
  EXPECT_EQ(p.section<vphone::ModemProfile>().faults[0].kind, "cut");
  EXPECT_EQ(p.section<vphone::ModemProfile>().faults[0].pieces, 4);
  EXPECT_EQ(p.section<vphone::ModemProfile>().faults[0].times, 2);
}

// The positions in the device list are relied on here: the keys come first and the touch panel
// second.
TEST(Profile, DefaultDisplayAndInputDevices) {
  Profile p;
  std::string error;
  ASSERT_TRUE(load_profile("default", &p, &error)) << error;
  EXPECT_EQ(p.section<vphone::DisplayProfile>().kind, "adf");
  EXPECT_TRUE(p.section<vphone::DisplayProfile>().adf.primary);
  ASSERT_GE(p.section<vphone::InputProfile>().devices.size(), 2u);  // then the headset's
  EXPECT_EQ(p.section<vphone::InputProfile>().devices[0].name, "gpio-keys");
  // Linux key codes, in the profile's order: 116 is power, 114 volume down and 115 volume up.
  EXPECT_EQ(p.section<vphone::InputProfile>().devices[0].keys, (std::vector<int>{116, 114, 115}));
  EXPECT_EQ(p.section<vphone::InputProfile>().devices[1].name, "vptouch_ts");
  bool x = false;
  // Code 0x35 is the Linux axis ABS_MT_POSITION_X. All three conditions must hold for the same
  // axis, and one match is enough. The panel reports 1440 positions over a screen 720 pixels wide,
  // so touch coordinates are not pixels.
  for (const vphone::InputAxis& a : p.section<vphone::InputProfile>().devices[1].abs) x |= a.code == 0x35 && a.minimum == 0 && a.maximum == 1439;
  EXPECT_TRUE(x);
  // A fault profile changes what it names and keeps the rest.
  ASSERT_TRUE(load_profile("fb-single", &p, &error)) << error;
  EXPECT_EQ(p.section<vphone::DisplayProfile>().kind, "fb");
  // A row is 720 * 4 = 2880 bytes and a frame 2880 * 1280 = 3686400. Two frames need 7372800 bytes
  // and the profile gives 7372799, so the second frame misses by a single byte.
  EXPECT_EQ(p.section<vphone::DisplayProfile>().fb.memory, 2LL * 720 * 4 * 1280 - 1);
  EXPECT_EQ(p.section<vphone::DisplayProfile>().fb.bits_per_pixel, 32);
  Profile healthy;
  ASSERT_TRUE(load_profile("default", &healthy, &error)) << error;
  // Compared with a fresh load of "default" instead of a fixed number, so that adding a device
  // there does not break this test.
  EXPECT_EQ(p.section<vphone::InputProfile>().devices.size(),
            healthy.section<vphone::InputProfile>().devices.size());
}

// The slash makes this a path, so the built-in profiles are not searched, and the message must
// give the path in full.
TEST(Profile, MissingProfileIsRefused) {
  Profile p;
  std::string error;
  EXPECT_FALSE(load_profile("/nonexistent/dir/p.toml", &p, &error));
  EXPECT_NE(error.find("/nonexistent/dir/p.toml"), std::string::npos);
}

TEST(Profile, ModelSectionsKeepDefaultsAndCopyWithTheProfile) {
  // This profile has no base, so nothing from "default" can stand in for the missing sections.
  std::string path = write_profile("pbare", "[screen]\nwidth = 480\n");
  Profile p;
  std::string error;
  ASSERT_TRUE(load_profile(path, &p, &error)) << error;
  // A section the profile does not name reads as the model's defaults.
  EXPECT_EQ(p.section<vphone::DisplayProfile>().kind, "adf");
  EXPECT_EQ(p.section<vphone::ModemProfile>().register_delay_ms, 3000);
  EXPECT_TRUE(p.section<vphone::InputProfile>().devices.empty());
  // A copy owns its sections: changing it leaves the original alone.
  ASSERT_TRUE(load_profile("default", &p, &error)) << error;
  // The sections are held in std::any values, and copying a std::any copies the object inside it.
  // A section type that held a shared pointer would break the independence checked below.
  Profile copy = p;
  size_t devices = p.section<vphone::InputProfile>().devices.size();
  // With no devices to begin with, clearing the copy's list would prove nothing about the
  // original.
  ASSERT_GT(devices, 0u);
  // edit_section() returns a reference into this profile's own map, so the assignment takes effect
  // in place.
  copy.edit_section<vphone::DisplayProfile>().kind = "none";
  copy.edit_section<vphone::InputProfile>().devices.clear();
  EXPECT_EQ(p.section<vphone::DisplayProfile>().kind, "adf");
  EXPECT_EQ(p.section<vphone::InputProfile>().devices.size(), devices);
  EXPECT_EQ(copy.section<vphone::DisplayProfile>().kind, "none");
}

// Another screen for a phone: the touch panel keeps spanning the screen,
// other axes and devices stay, and a display sized in the profile refuses.
TEST(Profile, MovedToAnotherScreenScalesTheTouchPanel) {
  Profile p;
  std::string error;
  ASSERT_TRUE(load_profile("touch-small-buffer", &p, &error)) << error;
  ASSERT_TRUE(vphone::move_to_screen(&p, 480, 854, &error)) << error;
  EXPECT_EQ(p.screen_width, 480);
  EXPECT_EQ(p.screen_height, 854);
  Profile small;
  // This profile supplies the expected ranges for a 480x854 screen, so the test does not repeat
  // the scaling arithmetic. For scale, a range of 0 to 1439 on a 720 wide screen becomes 0 to 959
  // on a 480 wide one.
  ASSERT_TRUE(load_profile("small-screen", &small, &error)) << error;
  const auto& moved = p.section<vphone::InputProfile>().devices;
  const auto& wanted = small.section<vphone::InputProfile>().devices;
  ASSERT_EQ(moved.size(), 2u);
  // The loop pairs axes by index, so both lists need the same length and the same order.
  ASSERT_EQ(moved[1].abs.size(), wanted[1].abs.size());
  for (size_t i = 0; i < moved[1].abs.size(); ++i) {
    EXPECT_EQ(moved[1].abs[i].code, wanted[1].abs[i].code);
    EXPECT_EQ(moved[1].abs[i].minimum, wanted[1].abs[i].minimum) << "axis " << moved[1].abs[i].code;
    EXPECT_EQ(moved[1].abs[i].maximum, wanted[1].abs[i].maximum) << "axis " << moved[1].abs[i].code;
  }
  // The small event buffer is what sets this profile apart, and the move must leave it alone.
  EXPECT_EQ(p.section<vphone::InputProfile>().devices[1].buffer, 6);

  // A single-touch panel with a range that does not start at 0.
  std::string path = write_profile("pst", "[[input]]\nname = \"st\"\nkeys = [\"touch\"]\n"
                                          "abs = { x = [100, 819], y = [0, 1279], pressure = [0, 255] }\n");
  // With neither a base nor a [screen] table, the profile has the built-in 720x1280 screen, which
  // is the size the move scales from.
  ASSERT_TRUE(load_profile(path, &p, &error)) << error;
  // Both sides are halved. The x range holds 819 - 100 + 1 = 720 positions and becomes 360 of
  // them, still starting at 100: 100 to 459. The start is an offset and is not scaled. The y range
  // goes from 0 to 1279 to 0 to 639.
  ASSERT_TRUE(vphone::move_to_screen(&p, 360, 640, &error)) << error;
  const auto& axes = p.section<vphone::InputProfile>().devices[0].abs;
  for (const vphone::InputAxis& a : axes) {
    // Codes 0 and 1 are the Linux single-touch axes ABS_X and ABS_Y. Choosing by code keeps the
    // checks independent of the order in which the axes were read.
    if (a.code == 0) {
      EXPECT_EQ(std::make_pair(a.minimum, a.maximum), std::make_pair(100, 459));
    } else if (a.code == 1) {
      EXPECT_EQ(a.maximum, 639);
    } else {
      EXPECT_EQ(a.maximum, 255);  // pressure is no position
    }
  }

  // This profile fixes its framebuffer memory for one screen size, so it cannot be moved. The
  // message has to give the size the profile was made for, not the 480x854 asked for.
  ASSERT_TRUE(load_profile("fb-single", &p, &error)) << error;
  EXPECT_FALSE(vphone::move_to_screen(&p, 480, 854, &error));
  EXPECT_NE(error.find("sized for its own 720x1280 screen"), std::string::npos) << error;
}
