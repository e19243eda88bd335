/*
 * Logs one line per test into a cleared capture and checks its priority and exact text, final
 * newline included.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include "platform/testing/test_log.h"

static void open_the_door() {
  errno = ENOENT;
  FT_LOGE(42, "mmitest open %s failed", "/x");
}

TEST(FtLog, DebugLineCarriesFunctionNameTagAndNewline) {
  log_capture::clear();
  FT_LOGD("mmitest chosen_item = %d", 3);
  auto lines = log_capture::lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].priority, ANDROID_LOG_DEBUG);
  EXPECT_EQ(lines[0].tag, "FACTORY");
  // __func__ here is the test body's own name, the same one the macro puts in front.
  EXPECT_EQ(lines[0].text, std::string(__func__) + ": mmitest chosen_item = 3\n");
}

TEST(FtLog, ErrorLineEndsWithErrnoItsTextAndSiteAndKeepsErrno) {
  log_capture::clear();
  open_the_door();
  // Checked first, before another call can change errno.
  EXPECT_EQ(errno, ENOENT);
  auto lines = log_capture::lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].priority, ANDROID_LOG_ERROR);
  EXPECT_EQ(lines[0].text, "open_the_door: mmitest open /x failed[2][No such file or directory][42]\n");
}
