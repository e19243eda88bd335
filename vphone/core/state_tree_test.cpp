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

TEST(StateTree, HistoryKeepsTheNewestValuesOfAKeyThatChangesForEver) {
  StateTree tree;
  tree.declare("led.red", "0");
  std::string error;
  const size_t changes = StateTree::kMaxHistory * 3;
  for (size_t i = 1; i <= changes; ++i) ASSERT_TRUE(tree.set("led.red", std::to_string(i), &error));
  std::vector<std::string> history = tree.history("led.red");
  ASSERT_GE(history.size(), StateTree::kMaxHistory);
  ASSERT_LE(history.size(), StateTree::kMaxHistory * 5 / 4);
  // The newest ones, in order, none missing.
  for (size_t k = 0; k < history.size(); ++k)
    EXPECT_EQ(history[k], std::to_string(changes - history.size() + 1 + k)) << k;
}
