// The start-up's reading of the kernel command line and its trust in the
// modem control service.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "app/app.h"

namespace {

TEST(CmdlineModemValue, ValueEndsAtABlankOrTheLineEnd) {
  struct Row {
    const char* cmdline;
    const char* value;  // null: no "modem="
  };
  const Row rows[] = {
      {"console=ttyS1 modem=shutdown androidboot.mode=factorytest\n", "shutdown"},
      {"console=ttyS1 modem=shutdown\n", "shutdown"},  // last parameter
      {"console=ttyS1 modem=shutdown", "shutdown"},
      {"modem=shutdown\r\n", "shutdown"},
      {"a modem=normal b", "normal"},
      {"a modem=shutdownx b", "shutdownx"},
      {"a modem= b", ""},
      {"console=ttyS1 androidboot.mode=factorytest\n", nullptr},
      {"", nullptr},
  };
  for (const Row& row : rows) {
    // The parser ends the value by writing a zero into the text it is given, so each row needs a
    // writable copy, and the result points into that copy. In "a modem=normal b" the blank after
    // "normal" becomes the zero.
    std::string text = row.cmdline;
    char* value = cmdline_modem_value(text.data());
    if (row.value == nullptr) {
      EXPECT_EQ(value, nullptr) << row.cmdline;
    } else {
      ASSERT_NE(value, nullptr) << row.cmdline;
      EXPECT_STREQ(value, row.value) << row.cmdline;
    }
  }
}

TEST(ControlPeer, OnlySystemUsersAreTrusted) {
  for (uid_t uid : {0u, 1000u, 1001u}) EXPECT_TRUE(control_peer_trusted(uid)) << uid;
  EXPECT_TRUE(control_peer_trusted(getuid()));
  for (uid_t uid : {1u, 999u, 1002u, 2000u, 10057u, 65534u}) {
    // The program's own user is trusted whatever its number: when the test runs as uid 2000, that
    // row would return true, so it is skipped.
    if (uid == getuid()) continue;
    EXPECT_FALSE(control_peer_trusted(uid)) << uid;
  }
}

}  // namespace
