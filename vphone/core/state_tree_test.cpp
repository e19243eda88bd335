#include "state_tree.h"

#include <gtest/gtest.h>

using vphone::StateTree;

TEST(StateTree, UnknownKeyIsRefusedAndNamed) {
  StateTree tree;
  std::string error;
  EXPECT_FALSE(tree.set("charger.usb", "1", &error));
  EXPECT_NE(error.find("charger.usb"), std::string::npos);
}

TEST(StateTree, WatchersSeeChangesUnderTheirPrefixOnlyAndHistoryKeepsOrder) {
  StateTree tree;
  tree.declare("charger.usb", "0");
  tree.declare("charger.usbx", "0");
  tree.declare("sim.1.state", "0");
  std::vector<std::string> seen;
  int id = tree.watch("charger.usb", [&](const std::string& k, const std::string& v) {
    seen.push_back(k + "=" + v);
    // A watcher may use the tree itself.
    EXPECT_EQ(tree.get(k), v);
  });
  std::string error;
  ASSERT_TRUE(tree.set("charger.usb", "1", &error));
  ASSERT_TRUE(tree.set("charger.usbx", "1", &error));
  ASSERT_TRUE(tree.set("sim.1.state", "1", &error));
  tree.unwatch(id);
  ASSERT_TRUE(tree.set("charger.usb", "0", &error));
  EXPECT_EQ(seen, std::vector<std::string>{"charger.usb=1"});
  EXPECT_EQ(tree.history("charger.usb"), (std::vector<std::string>{"0", "1", "0"}));
}
