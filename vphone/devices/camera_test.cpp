// The camera, flash and fingerprint models' answers to their modules, the
// flash driver's number parsing, and the profile's refusals. What the
// program makes of them is in the scenarios (scenarios/camera/).
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "bridge.h"
#include "camera_profile.h"
#include "camera.h"
#include "fingerprint_device.h"
#include "flash_device.h"
#include "log_daemon.h"
#include "sysfs.h"

namespace vphone {
namespace {

namespace fs = std::filesystem;

// A phone's context without a running phone: a temporary state directory
// and services that are never started.
class ModelTest : public ::testing::Test {
 protected:
  // Lays out the directories attach relies on: it lists /system/lib/hw and fails if that cannot be
  // done, and the services put their sockets in /dev/socket. mkdtemp writes the final name into
  // its argument, hence the local array.
  void SetUp() override {
    char dir[] = "/tmp/camera_testXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    fs::create_directories(dir_ + "/system/lib/hw");
    fs::create_directories(dir_ + "/dev/socket");
    fs::create_directories(dir_ + "/data");
    profile_.properties["ro.board.platform"] = "vpb7";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Builds a context over the fixture's own members, so what a model writes to the state can be
  // read back through state_. Profile edits belong before attach, which is where the camera model
  // reads its section.
  PhoneContext context() {
    return PhoneContext{profile_, state_, sysfs_, bridge_, log_,
                        [this](const std::string& p) { return dir_ + p; }, VPHONE_BIN_DIR,
                        PhoneRoot::of(dir_)};
  }
  // Joins all values a key has had, oldest first, so "0 1 0" means it went on once and off again.
  std::string history(const std::string& key) {
    std::string out;
    for (const std::string& v : state_.history(key)) out += (out.empty() ? "" : " ") + v;
    return out;
  }

  std::string dir_;
  Profile profile_;
  StateTree state_;
  SysFs sysfs_;
  BridgeServer bridge_;
  LogDaemon log_;
};

// The prefix picks the base: "0x30" and octal "060" are both 48, and "08" fails because 8 is no
// octal digit. One trailing newline is accepted, two are not, and neither are a leading space or a
// sign. The last case has 19 digits, far beyond 32 bits.
TEST(FlashNumber, ReadsAsKstrtoulWithBaseZero) {
  struct Case {
    const char* text;
    bool ok;
    unsigned long value;
  } cases[] = {{"0x30\n", true, 0x30}, {"0x31", true, 0x31}, {"48", true, 48},   {"060", true, 48},
               {"0", true, 0},         {"0x00\n", true, 0},  {"", false, 0},     {"\n", false, 0},
               {"0x", false, 0},       {"0x3g", false, 0},   {"08", false, 0},   {"0x30\n\n", false, 0},
               {" 48", false, 0},      {"-1", false, 0},     {"1234567890123456789", false, 0}};
  for (const Case& c : cases) {
    // A start value that no case expects, so a parser that reports success without storing a
    // number is caught.
    unsigned long v = 777;
    EXPECT_EQ(parse_sysfs_number(c.text, &v), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST_F(ModelTest, FingerprintAnswersFromTheStateTreeOnlyWhilePowered) {
  profile_.edit_section<FingerprintProfile>().reset_test = 1;
  Fingerprint model;
  PhoneContext phone = context();
  std::string error;
  ASSERT_TRUE(model.attach(phone, &error)) << error;
  EXPECT_TRUE(fs::exists(dir_ + "/system/lib/libfactorylib.so"));
  // The profile's spi_test is 0, so -1 here can only come from the missing factory_init.
  EXPECT_EQ(model.handle("call spi_test"), "ok -1");  // never powered
  EXPECT_EQ(model.handle("call factory_init"), "ok 0");
  EXPECT_EQ(model.handle("call spi_test"), "ok 0");
  EXPECT_EQ(model.handle("call reset_test"), "ok 1");
  // The smallest int has to come through unchanged, while text that is no number, as in the next
  // step, answers -1.
  state_.set("fingerprint.bubble_test", "-2147483648", nullptr);
  EXPECT_EQ(model.handle("call bubble_test"), "ok -2147483648");
  state_.set("fingerprint.deadpixel_test", "junk", nullptr);
  EXPECT_EQ(model.handle("call deadpixel_test"), "ok -1");
  EXPECT_EQ(model.handle("call finger_detect"), "ok 1");  // no finger
  state_.set("finger.on", "1", nullptr);
  EXPECT_EQ(model.handle("call finger_detect"), "ok 0");
  EXPECT_EQ(model.handle("call factory_deinit"), "ok 0");
  // Powering off brings back -1 although the finger is still on the sensor.
  EXPECT_EQ(model.handle("call finger_detect"), "ok -1");
  EXPECT_EQ(model.handle("call format_flash"), "error unknown call");
  EXPECT_EQ(model.handle("call"), "error unknown request");
  EXPECT_EQ(history("fingerprint.powered"), "0 1 0");
  model.detach();
}

TEST_F(ModelTest, FingerprintLibraryVariantsAreLaidOrRemoved) {
  std::ofstream(dir_ + "/system/lib/libfactorylib.so") << "left from an earlier start";
  profile_.edit_section<FingerprintProfile>().library = "missing";
  {
    // The inner scope destroys this model before the second one attaches under the same directory.
    Fingerprint model;
    PhoneContext phone = context();
    std::string error;
    ASSERT_TRUE(model.attach(phone, &error)) << error;
    EXPECT_FALSE(fs::exists(dir_ + "/system/lib/libfactorylib.so"));
  }
  profile_.edit_section<FingerprintProfile>().library = "incomplete";
  Fingerprint model;
  PhoneContext phone = context();
  std::string error;
  ASSERT_TRUE(model.attach(phone, &error)) << error;
  // Only the sizes are compared, which is enough to tell the variant as long as the built
  // libraries differ in size.
  EXPECT_EQ(fs::file_size(dir_ + "/system/lib/libfactorylib.so"),
            fs::file_size(std::string(VPHONE_BIN_DIR) + "/hal/libfactorylib-incomplete.so"));
}

TEST_F(ModelTest, CameraStartsFailsCapturesAndReleases) {
  profile_.edit_section<CameraProfile>().fail_init = {3};
  // Different from the default of -1, so the error answered below must come from the profile.
  profile_.edit_section<CameraProfile>().init_error = 7;
  std::ofstream(dir_ + "/system/lib/hw/camera.oldboard.so") << "stale";
  Camera model;
  PhoneContext phone = context();
  std::string error;
  ASSERT_TRUE(model.attach(phone, &error)) << error;
  EXPECT_TRUE(fs::exists(dir_ + "/system/lib/hw/camera.vpb7.so"));
  EXPECT_FALSE(fs::exists(dir_ + "/system/lib/hw/camera.oldboard.so"));

  EXPECT_EQ(model.handle("init 3"), "error 7");
  // 4 is the first id past the last camera. It gets another code than "x", which is no number at
  // all.
  EXPECT_EQ(model.handle("init 4"), "error -19");
  EXPECT_EQ(model.handle("init x"), "error -22");
  EXPECT_EQ(model.handle("init 2"), "ok BACK AUX");
  EXPECT_EQ(model.handle("frame 2"), "ok");
  EXPECT_EQ(state_.get("camera.2.preview"), "1");
  EXPECT_EQ(model.handle("stop 2"), "ok");

  // A picture already in the partition keeps its number.
  fs::create_directories(dir_ + "/data/camera");
  std::ofstream(dir_ + "/data/camera/camera2_1.png") << "kept";
  // The count is still 0, so the search begins at 1, finds the kept file and moves on to 2.
  EXPECT_EQ(model.handle("capture 2"), "ok /data/camera/camera2_2.png");
  EXPECT_EQ(model.handle("saved 2 /data/camera/camera2_2.png"), "error -2");  // not written
  std::ofstream(dir_ + "/data/camera/camera2_2.png") << "png";
  // The file exists by now and this path leads to it, so the refusal comes from the ".." alone.
  EXPECT_EQ(model.handle("saved 2 /data/camera/../camera/camera2_2.png"), "error -2");
  EXPECT_EQ(model.handle("saved 2 /data/camera/camera2_2.png"), "ok");
  // One picture was saved by the model, so the count is 1 although the file carries number 2.
  EXPECT_EQ(state_.get("camera.2.captures"), "1");
  EXPECT_EQ(state_.get("camera.2.picture"), "/data/camera/camera2_2.png");

  EXPECT_EQ(model.handle("close 2"), "ok");
  EXPECT_EQ(history("camera.2.open"), "0 1 0");
  // The stop already cleared the preview, and the close after it must not add another "0".
  EXPECT_EQ(history("camera.2.preview"), "0 1 0");
  // The refused init of camera 3 must leave no trace in its open key.
  EXPECT_EQ(history("camera.3.open"), "0");
}

// The slash would move the module out of its directory. attach gives up before the service starts,
// and the model is still destroyed normally afterwards.
TEST_F(ModelTest, CameraModuleNeedsAPlatformNameThatIsAFileName) {
  profile_.properties["ro.board.platform"] = "../lib";
  Camera model;
  PhoneContext phone = context();
  std::string error;
  EXPECT_FALSE(model.attach(phone, &error));
  EXPECT_NE(error.find("ro.board.platform"), std::string::npos);
}

// Each text has a single mistake: a word outside its list, an id past 3, a value of the wrong
// type, an error code of 0 or an unknown key. The id "0" in quotes is refused for its type, since
// 0 itself is a valid id.
TEST(CameraProfile, RefusesWhatNoModuleCouldBe) {
  const char* bad[] = {
      "[camera]\nmodule = \"broken\"\n",   "[camera]\nfail_init = [4]\n",
      "[camera]\nfail_init = [\"0\"]\n",   "[camera]\ninit_error = 0\n",
      "[flash]\ncontrol = \"both\"\n",     "[fingerprint]\nlibrary = \"old\"\n",
      "[fingerprint]\nspi_test = \"0\"\n", "[fingerprint]\nsensor = 1\n",
  };
  for (const char* text : bad) {
    std::string path = testing::TempDir() + "/camera_profile.toml";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // profile is loaded. Every round overwrites the same file.
    std::ofstream(path) << text;
    Profile p;
    std::string error;
    EXPECT_FALSE(load_profile(path, &p, &error)) << text;
    // The file name followed by a colon shows that the message says where the mistake is, not just
    // that there is one.
    EXPECT_NE(error.find("camera_profile.toml:"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace vphone
