/*
 * Checks the state tree through its public calls: refusal of undeclared keys, prefix matching of
 * watchers, type checks on outside input and the trimming of long histories. Each test builds its
 * own tree and declares the keys it needs, so the tests share no state. Within a test the order of
 * calls matters, because values and history build up from one call to the next.
 */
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
  // Shares all the letters of the watched prefix but has no dot after them, so a plain text
  // comparison of the prefix would wrongly report it.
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
  // The last change comes after this, so it must be missing from `seen` and yet present in the
  // history.
  tree.unwatch(id);
  ASSERT_TRUE(tree.set("charger.usb", "0", &error));
  EXPECT_EQ(seen, std::vector<std::string>{"charger.usb=1"});
  EXPECT_EQ(tree.history("charger.usb"), (std::vector<std::string>{"0", "1", "0"}));
}

// The outside world's changes are checked against the key's declared type:
// the viewer used to store any text ("led.red=abc", "sim.1.state=banana")
// and let the world change outputs the phone's models own.
TEST(StateTree, InputsAreCheckedAgainstTheirType) {
  using vphone::KeyType;
  StateTree tree;
  tree.declare("led.red", "0", KeyType::integer(0, 255).output());
  tree.declare("sim.1.state", "1", KeyType::choice({"0", "1", "2"}));
  tree.declare("charger.usb", "0", KeyType::flag());
  tree.declare("sensor.accel", "0,0,9.8", KeyType::numbers(3));
  tree.declare("battery.voltage", "4000", KeyType::integer(0, 6000));
  tree.declare("otg.status_text", "", KeyType::text());
  struct Case {
    const char* key;
    const char* value;
    const char* refusal;  // nullptr: taken
  } cases[] = {
      {"led.red", "12", "is an output of the phone"},
      {"sim.1.state", "banana", "takes one of 0, 1, 2, not \"banana\""},
      {"sim.1.state", "2", nullptr},
      {"charger.usb", "on", "takes 0 or 1"},
      {"charger.usb", "1", nullptr},
      {"sensor.accel", "0,9.8", "takes 3 numbers separated by commas"},
      {"sensor.accel", "0,x,1", "takes 3 numbers"},
      {"sensor.accel", "0,nan,1", "takes 3 numbers"},
      {"sensor.accel", "0.5,-9.8,1e1", nullptr},
      {"battery.voltage", "6001", "takes an integer from 0 to 6000"},
      {"battery.voltage", "12abc", "takes an integer"},
      {"battery.voltage", "", "takes an integer"},
      {"battery.voltage", "3900", nullptr},
      {"otg.status_text", "any words", nullptr},
      {"no.such", "1", "unknown state key \"no.such\""},
  };
  // The cases run on one tree and accepted values stay, so the value before each case is read
  // afresh to show that a refusal changed nothing.
  for (const Case& c : cases) {
    std::string before = tree.get(c.key);
    std::string error;
    bool taken = tree.set_input(c.key, c.value, &error);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(taken) << c.key << "=" << c.value << ": " << error;
      EXPECT_EQ(tree.get(c.key), c.value);
    } else {
      EXPECT_FALSE(taken) << c.key << "=" << c.value;
      EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
      EXPECT_EQ(tree.get(c.key), before);
    }
  }
  // The phone's own models still change their outputs.
  std::string error;
  // set() does not look at the type, so an output that set_input() refused just above can be
  // changed here.
  EXPECT_TRUE(tree.set("led.red", "255", &error)) << error;
  EXPECT_EQ(tree.type("led.red").kind_name(), std::string("integer"));
  EXPECT_FALSE(tree.type("led.red").settable);
}

TEST(StateTree, HistoryKeepsTheNewestValuesOfAKeyThatChangesForEver) {
  StateTree tree;
  tree.declare("led.red", "0");
  std::string error;
  // With the initial "0" this makes 12289 entries. The first cut happens at entry 5121 and another
  // after each further 1025, seven in all, which leaves 4096 + 1018 = 5114 values, from "7175" to
  // "12288".
  const size_t changes = StateTree::kMaxHistory * 3;
  for (size_t i = 1; i <= changes; ++i) ASSERT_TRUE(tree.set("led.red", std::to_string(i), &error));
  std::vector<std::string> history = tree.history("led.red");
  ASSERT_GE(history.size(), StateTree::kMaxHistory);
  ASSERT_LE(history.size(), StateTree::kMaxHistory * 5 / 4);
  // The newest ones, in order, none missing.
  for (size_t k = 0; k < history.size(); ++k)
    EXPECT_EQ(history[k], std::to_string(changes - history.size() + 1 + k)) << k;
}
