// Device reports as the Bluetooth module hands them to the test: the
// address and name properties, their lengths, and the list they fill.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/results.h"
#include "platform/testing/test_log.h"
#include "tests/wireless/wireless_tests.h"
#include "ui/test_surface.h"

namespace {

bt_property_t name_of(std::string& text) {
  return {BT_PROPERTY_BDNAME, static_cast<int>(text.size()), text.data()};
}

TEST(BtReport, AddressAndNameAreBoundedByTheirLengthsAndFields) {
  uint8_t address[8] = {0x5e, 0xa1, 0x0c, 0x00, 0x01, 0xff, 0x77, 0x88};
  std::string headset = "Line Headset";
  std::string long_name(300, 'n');
  struct Case {
    const char* what;
    std::vector<bt_property_t> props;
    const char* mac;
    size_t name_length;
  } cases[] = {
      {"address and name", {name_of(headset), {BT_PROPERTY_BDADDR, 6, address}},
       "5E:A1:0C:00:01:FF", 12},
      {"a longer address reads six bytes", {{BT_PROPERTY_BDADDR, 8, address}}, "5E:A1:0C:00:01:FF", 0},
      {"a short address is padded with zeros", {{BT_PROPERTY_BDADDR, 3, address}}, "5E:A1:0C:00:00:00", 0},
      {"no address: zero address, empty text", {name_of(headset)}, "", 12},
      {"a long name is cut to 248 bytes", {name_of(long_name)}, "", 248},
      {"negative length and null value are skipped",
       {{BT_PROPERTY_BDNAME, -5, headset.data()}, {BT_PROPERTY_BDADDR, 6, nullptr}}, "", 0},
      {"other types are skipped", {{BT_PROPERTY_CLASS_OF_DEVICE, 4, address}}, "", 0},
  };
  for (Case& c : cases) {
    BtDevice d;
    memset(&d, 0x5a, sizeof d);
    bt_read_properties(static_cast<int>(c.props.size()), c.props.data(), &d);
    EXPECT_STREQ(d.mac_text, c.mac) << c.what;
    EXPECT_EQ(strlen(d.name), c.name_length) << c.what;
    if (c.mac[0] == '\0') {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(d.address), 6), std::string(6, '\0')) << c.what;
    }
  }
  BtDevice d;
  bt_read_properties(3, nullptr, &d);
  EXPECT_STREQ(d.name, "");
}

class BtListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memset(bt_device_list, 0, sizeof bt_device_list);
    bt_device_count = 0;
    bt_enabled = false;
    log_capture::clear();
  }
  void TearDown() override { SetUp(); }
  static void found(uint8_t last, const char* name) {
    uint8_t address[6] = {0x02, 0, 0, 0, 0, last};
    std::string n = name;
    bt_property_t props[] = {name_of(n), {BT_PROPERTY_BDADDR, 6, address}};
    device_found_cb(2, props);
  }
};

TEST_F(BtListTest, SameAddressIsListedOnceAndTheListStopsAtTen) {
  found(1, "first");
  found(1, "first again");
  EXPECT_EQ(bt_device_count, 1);
  EXPECT_STREQ(bt_device_list[0].name, "first");
  // Each new device asks to end discovery; with the adapter off it is only logged.
  EXPECT_EQ(log_capture::count("Bluetooth must be enabled for bt cancel discovery to work."), 1);
  for (uint8_t i = 2; i <= 12; ++i) found(i, "more");
  EXPECT_EQ(bt_device_count, kBtMaxDevices);
  EXPECT_EQ(bt_device_list[9].address[5], 10);
}

TEST_F(BtListTest, PretestPassesOnlyWithADeviceListed) {
  EXPECT_EQ(test_bt_pretest(), RESULT_FAIL);
  EXPECT_EQ(phone_result_table[CASE_TEST_BT].result, RESULT_FAIL);
  found(7, "seen in the background");
  EXPECT_EQ(test_bt_pretest(), RESULT_PASS);
  EXPECT_EQ(phone_result_table[CASE_TEST_BT].result, RESULT_PASS);
}

// The screen opened while the automatic run's background scan runs: it says
// so, starts no second scan, stores nothing, and empties the list all the
// same (so a following pre-test reports fail).
TEST_F(BtListTest, ScreenDuringABackgroundScanStoresNothingAndEmptiesTheList) {
  MemoryScreen screen(720, 1280);
  found(3, "from the background");
  bt_scan_running = true;
  phone_result_table[CASE_TEST_BT].result = RESULT_PASS;
  EXPECT_EQ(test_bt_start(), RESULT_NOT_TESTED);
  bt_scan_running = false;
  EXPECT_EQ(phone_result_table[CASE_TEST_BT].result, RESULT_PASS);  // untouched
  EXPECT_EQ(bt_device_count, 0);
  EXPECT_STREQ(bt_device_list[0].name, "");
  // The notice in white on text row 3; no verdict in green or red.
  int row3_top = char_height * 2 + 69 - char_height;
  EXPECT_GT(screen.count({255, 255, 255}, 0, row3_top, 720, row3_top + char_height), 0);
  EXPECT_EQ(screen.count({0, 255, 0}, 0, 70, 720, 1100), 0);
  EXPECT_EQ(screen.count({255, 0, 0}, 0, 70, 720, 1100), 0);
  EXPECT_FALSE(log_capture::contains("mmitest test scan begin"));
  EXPECT_EQ(test_bt_pretest(), RESULT_FAIL);
}

}  // namespace
