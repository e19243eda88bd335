// The result files' watch: it calls back when a file in the phone's
// /productinfo changes, and refuses a /productinfo the program made a link
// to a host directory, so a change there reaches no page.
#include "result_watch.h"
#include "test_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class ResultWatchTest : public testing::Test {
 protected:
  void SetUp() override {
    top_ = vphone::make_test_dir("result-watch");
    ASSERT_FALSE(top_.empty());
    fs::create_directories(top_ / "state");
    fs::create_directories(top_ / "host");
    root_ = vphone::PhoneRoot::of(top_ / "state");
    ASSERT_TRUE(root_.ok());
  }
  void TearDown() override { fs::remove_all(top_); }

  // Whether the watch called back within `within`; the count is reset.
  bool called(std::chrono::milliseconds within) {
    std::unique_lock<std::mutex> lock(mutex_);
    bool got = changed_.wait_for(lock, within, [this] { return calls_ > 0; });
    calls_ = 0;
    return got;
  }

  fs::path top_;
  vphone::PhoneRoot root_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int calls_ = 0;
  vphone::ResultWatch watch_{[this] {
    std::lock_guard<std::mutex> lock(mutex_);
    ++calls_;
    changed_.notify_all();
  }};
};

TEST_F(ResultWatchTest, CallsBackWhenAResultFileIsWritten) {
  fs::create_directories(top_ / "state" / "productinfo");
  std::string error;
  ASSERT_TRUE(watch_.follow(root_, "/productinfo", &error)) << error;
  std::ofstream(top_ / "state" / "productinfo" / "PCBAtest.txt") << "x";
  EXPECT_TRUE(called(5s));
  // Following no phone stops it.
  ASSERT_TRUE(watch_.follow(vphone::PhoneRoot(), "/productinfo", &error));
  std::ofstream(top_ / "state" / "productinfo" / "PCBAtest.txt") << "y";
  EXPECT_FALSE(called(300ms));
}

TEST_F(ResultWatchTest, RefusesALinkPlantedInPlaceOfTheDirectory) {
  fs::create_symlink(top_ / "host", top_ / "state" / "productinfo");
  std::string error;
  EXPECT_FALSE(watch_.follow(root_, "/productinfo", &error));
  EXPECT_NE(error.find("refused"), std::string::npos) << error;
  std::ofstream(top_ / "host" / "PCBAtest.txt") << "host file";
  EXPECT_FALSE(called(300ms)) << "the watch followed the link to the host";
}

TEST_F(ResultWatchTest, AMissingDirectoryIsNotWatchedAndNoError) {
  std::string error;
  EXPECT_TRUE(watch_.follow(root_, "/productinfo", &error)) << error;
  EXPECT_FALSE(called(100ms));
}

}  // namespace
