// The SD card pre-test on the virtual phone: sdcard_probe runs it in the
// sandbox, where its shell `mount` reaches the block storage model. With a
// card the mount is recorded and the partition opens; without one both
// fail.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "log_daemon.h"
#include "phone.h"
#include "storage_profile.h"
#include "test_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class SdcardPretest : public testing::Test {
 protected:
  void SetUp() override {
    state_dir_ = vphone::make_test_dir("storage-test").string();
    ASSERT_FALSE(state_dir_.empty());
  }
  void TearDown() override {
    phone_.reset();
    std::error_code ec;
    fs::remove_all(state_dir_, ec);
  }
  // Boots the probe on the default phone, with or without a card, and
  // returns its result (-1 when it did not report).
  int run(bool card) {
    vphone::Profile p;
    std::string error;
    EXPECT_TRUE(vphone::load_profile("default", &p, &error)) << error;
    p.edit_section<vphone::SdcardProfile>().present = card;
    vphone::PhoneOptions options;
    options.state_dir = state_dir_;
    options.fresh = true;
    options.bin_dir = VPHONE_BIN_DIR;
    options.program = SDCARD_PROBE;
    phone_ = std::make_unique<vphone::Phone>(p, options);
    EXPECT_TRUE(phone_->start(&error)) << error;
    for (int i = 0; i < 500; ++i) {
      std::ifstream in(phone_->host_path("/productinfo/probe.txt"));
      std::string line;
      if (std::getline(in, line) && line.rfind("result=", 0) == 0) return std::stoi(line.substr(7));
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }
  // The program's lines reach the log daemon as datagrams, which it may
  // take in after the probe has reported: waits up to 5 s for one.
  bool logged(const std::string& text) {
    for (int i = 0; i < 250; ++i) {
      for (const vphone::LogLine& line : phone_->log().lines()) {
        if (line.text.find(text) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  std::string state_dir_;
  std::unique_ptr<vphone::Phone> phone_;
};

TEST_F(SdcardPretest, MountsTheCardAndPasses) {
  EXPECT_EQ(run(true), 1);
  EXPECT_TRUE(logged("mount /dev/block/mmcblk1p1 on /sdcard type vfat: ok"));
  EXPECT_EQ(phone_->state().get("storage.mounted"), "/sdcard");
}

TEST_F(SdcardPretest, FailsWithoutACard) {
  EXPECT_EQ(run(false), 2);
  EXPECT_TRUE(logged("mount /dev/block/mmcblk1p1 on /sdcard type vfat: No such file or directory"));
  EXPECT_TRUE(logged("test_sdcard_pretest: open /dev/block/mmcblk1p1 failed[2][No such file or directory][9]"));
  EXPECT_EQ(phone_->state().get("storage.mounted"), "");
}

}  // namespace
