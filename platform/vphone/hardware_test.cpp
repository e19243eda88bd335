// The module loader picks the board's build before the generic one, checks
// the info record's id and notes the library handle in it.
#include <gtest/gtest.h>
#include <hardware/hardware.h>
#include <hardware/sensors.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "module_loader.h"

namespace {

const char* dir() { return TEST_MODULE_DIR; }

TEST(ModuleLoader, BoardBuildComesBeforeTheGenericOne) {
  const hw_module_t* module = nullptr;
  ASSERT_EQ(vphone_hw::load_module(dir(), "vpboard", "testmod", "testmod", &module), 0);
  ASSERT_NE(module, nullptr);
  EXPECT_STREQ(module->name, "board build");
  EXPECT_NE(module->dso, nullptr);
  EXPECT_EQ(module->tag, static_cast<uint32_t>(HARDWARE_MODULE_TAG));
}

TEST(ModuleLoader, FallsBackToTheGenericBuild) {
  // None of these boards yields a build of its own. A board name with a path in it does not fail
  // the load; the generic build is taken as for an empty or null name.
  struct Case {
    const char* board;
  } cases[] = {{"otherboard"}, {""}, {nullptr}, {"../evil"}};
  for (const Case& c : cases) {
    const hw_module_t* module = nullptr;
    ASSERT_EQ(vphone_hw::load_module(dir(), c.board, "testmod", "testmod", &module), 0)
        << (c.board ? c.board : "(null)");
    EXPECT_STREQ(module->name, "generic build");
  }
}

TEST(ModuleLoader, RefusesMissingFilesSymbolsAndIds) {
  // Shared by all the calls below and checked once at the end: a failed load must leave it null.
  const hw_module_t* module = nullptr;
  EXPECT_EQ(vphone_hw::load_module(dir(), "vpboard", "nothere", "nothere", &module), -ENOENT);
  EXPECT_EQ(vphone_hw::load_module(dir(), "", "nosym", "nosym", &module), -EINVAL);
  EXPECT_EQ(vphone_hw::load_module(dir(), "", "wrongid", "wrongid", &module), -EINVAL);
  // The id is the one testmod carries, so the path in the file name is what gets this refused.
  EXPECT_EQ(vphone_hw::load_module(dir(), "", "../unit/testmod", "testmod", &module), -EINVAL);
  EXPECT_EQ(module, nullptr);
}

TEST(ModuleLoader, PhoneDirectoryWithoutModulesGivesENOENT) {
  const hw_module_t* module = nullptr;
  // The workstation running the test has no /system/lib/hw/sensors.*.so.
  if (access("/system/lib/hw", F_OK) == 0) GTEST_SKIP() << "a phone's module directory is here";
  // Goes through the public call, which searches the loader's built-in directory instead of
  // TEST_MODULE_DIR.
  EXPECT_EQ(hw_get_module(SENSORS_HARDWARE_MODULE_ID, &module), -ENOENT);
}

// The header's own size assertion covers only 4-byte pointers; this also checks a 64-bit
// workstation. Four int32 fields take 16 bytes, the timestamp ends at 24, the 64-byte union at 88,
// and flags with reserved1 adds 16 to make 104.
TEST(SensorRecords, SampleRecordHasThePhoneLayout) {
  EXPECT_EQ(sizeof(sensors_event_t), 104u);
  EXPECT_EQ(offsetof(sensors_event_t, type), 8u);
  EXPECT_EQ(offsetof(sensors_event_t, timestamp), 16u);
  EXPECT_EQ(offsetof(sensors_event_t, data), 24u);
  EXPECT_EQ(offsetof(sensors_event_t, flags), 88u);
}

}  // namespace
