// The telephony screens' rules on plain texts (calibration items and their
// word replacement, the SIM and registration reply parsers), the SIM test
// and pre-test against the virtual phone's modem model (its ports at
// /dev/stty_* of a bench of device models), and the RF screen's paging on
// an in-memory display.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cutils/properties.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/results.h"
#include "modem/modem.h"
#include "modem/telephony.h"
#include "platform/testing/test_log.h"
#include "ui/test_surface.h"
#include "ui/ui.h"
#include "vphone/testbed/testbed.h"


static std::mutex g_property_mutex;
static std::map<std::string, std::string> g_properties;

extern "C" int property_get(const char* key, char* value, const char* default_value) {
  std::lock_guard<std::mutex> lock(g_property_mutex);
  auto it = g_properties.find(key);
  const char* text = it != g_properties.end() ? it->second.c_str()
                                              : (default_value != nullptr ? default_value : "");
  std::snprintf(value, PROPERTY_VALUE_MAX, "%s", text);
  return static_cast<int>(std::strlen(value));
}

namespace {

void set_lte(bool lte) {
  std::lock_guard<std::mutex> lock(g_property_mutex);
  g_properties["persist.modem.l.enable"] = lte ? "1" : "0";
}

// ---- word replacement and items --------------------------------------------

struct ReplaceCase {
  const char* src;
  const char* word;
  const char* new_word;
  int dst_size;
  const char* expected;
  int replaced;
};

TEST(CaliReplaceWord, Table) {
  const ReplaceCase cases[] = {
      {"GSM900 AGC calibrated Pass", "calibrated", "cali", 64, "GSM900 AGC cali Pass", 1},
      {"BAND1 and BAND8", "BAND", "WCDMA BAND", 64, "WCDMA BAND1 and WCDMA BAND8", 2},
      // The new word holds the old one: the search goes on behind it.
      {"BAND", "BAND", "WCDMA BAND", 64, "WCDMA BAND", 1},
      {"final test Pass", "BAND", "WCDMA BAND", 64, "final test Pass", 0},
      {"", "BAND", "X", 64, "", 0},
      {"abc", "", "X", 64, "abc", 0},
      // A result longer than the slot is cut, and still terminated.
      {"BAND BAND", "BAND", "WCDMA BAND", 12, "WCDMA BAND ", 2},
      {"calibrated", "calibrated", "cali", 3, "ca", 1},
  };
  for (const ReplaceCase& c : cases) {
    char dst[64];
    std::memset(dst, 'x', sizeof dst);
    EXPECT_EQ(cali_replace_word(dst, c.dst_size, c.src, c.word, c.new_word), c.replaced) << c.src;
    EXPECT_STREQ(dst, c.expected) << c.src;
  }
}

std::vector<std::string> split(const std::string& text, CaliList list) {
  static char items[kCaliMaxItems][kCaliItemSize];
  int n = cali_split_items(text.c_str(), list, items, kCaliMaxItems);
  return std::vector<std::string>(items, items + n);
}

TEST(CaliSplitItems, ItemsRunFromTheColonToTheNextBit) {
  log_capture::clear();
  // As start-up caches it: the reply lines without separators, then "BIT".
  EXPECT_THAT(split("BIT0:GSM900 AGC calibrated PassBIT1:DCS1800 APC NotBIT", CaliList::kGsm),
              ::testing::ElementsAre("GSM900 AGC cali Pass", "DCS1800 APC Not"));
  EXPECT_TRUE(log_capture::contains("test_cali_info: mmitest test=GSM900 AGC cali Pass,gsm_num = 0"));
  EXPECT_TRUE(log_capture::contains("mmitest test=DCS1800 APC Not,gsm_num = 1"));

  EXPECT_THAT(split("BIT0:BAND1 AGC calibrated PassBIT", CaliList::kWcdma),
              ::testing::ElementsAre("WCDMA BAND1 AGC calibrated Pass"));
  EXPECT_TRUE(log_capture::contains("test_cali_info: mmitest wcdma_cali[0]=WCDMA BAND1 AGC calibrated Pass,wcdma_num = 0"));
  EXPECT_THAT(split("BIT0:LTE BAND3 PassBIT", CaliList::kLte),
              ::testing::ElementsAre("LTE WCDMA BAND3 Pass"));
  EXPECT_TRUE(log_capture::contains("test_cali_info: mmitest test=LTE WCDMA BAND3 Pass,lte_num = 0"));

  // Without a final "BIT" the last item is the rest of the text; a reply
  // that ends in "BIT" itself gives "BITBIT" and an empty item nowhere.
  EXPECT_THAT(split("BIT0:a PassBIT1:b Not", CaliList::kGsm),
              ::testing::ElementsAre("a Pass", "b Not"));
  EXPECT_THAT(split("BIT0:a PassBITBIT", CaliList::kGsm), ::testing::ElementsAre("a Pass"));
  EXPECT_TRUE(split("", CaliList::kGsm).empty());
  EXPECT_TRUE(split("no colon here BIT", CaliList::kGsm).empty());
}

TEST(CaliSplitItems, LongItemsAreCutAndTheListIsBounded) {
  std::string long_item = "BIT0:" + std::string(200, 'a') + "BIT";
  auto items = split(long_item, CaliList::kGsm);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0], std::string(kCaliItemSize - 1, 'a'));

  std::string many;
  for (int i = 0; i < 100; ++i) many += "BIT" + std::to_string(i) + ":x" + std::to_string(i);
  many += "BIT";
  items = split(many, CaliList::kGsm);
  ASSERT_EQ(items.size(), static_cast<size_t>(kCaliMaxItems));
  EXPECT_EQ(items.back(), "x63");
}

// ---- reply parsers ---------------------------------------------------------

TEST(SimParseState, Table) {
  const std::pair<const char*, int> cases[] = {
      {"+EUICC: 0", 0},     {"+EUICC: 1", 1},  {"+EUICC:2", 2},   {"+EUICC: ", -1},
      {"+EUICC:", -1},      {"+EUICC 0", -1},  {"+CPIN: READY", -1}, {"", -1},
      {"x+EUICC: 0,1", 0},
  };
  for (const auto& [reply, state] : cases) {
    std::string text = reply;
    EXPECT_EQ(sim_parse_state(text.data()), state) << reply;
  }
}

TEST(TelCregRegistered, OnlyModeTwoWithStateOneFiveOrEight) {
  const std::pair<const char*, bool> cases[] = {
      {"+CREG: 2,1", true},
      {"+CREG: 2,5,\"2D2A\",\"0E9C1B07\",2", true},
      {"+CREG: 2,8", true},
      {"+CREG: 2,0", false},
      {"+CREG: 2,2", false},
      {"+CREG: 2,3", false},
      {"+CREG: 2,4", false},
      {"+CREG: 0,1", false},
      {"+CREG: 1,1", false},
      {"+CREG: 2", false},
      {"+CREG: 2,", false},
      {"+CREG 2,1", false},
      {"+CGREG: 2,1", false},
      {"2,1", false},
      {"", false},
  };
  for (const auto& [reply, registered] : cases) {
    std::string text = reply;
    EXPECT_EQ(tel_creg_registered(text.data()), registered) << reply;
  }
}

// ---- SIM test and pre-test against the modem model -------------------------

// A W modem with two SIM slots, both good cards.
const char* kTwoSlots =
    "[modem]\nflavour = \"w\"\nimei = [\"860000000000011\", \"860000000000029\"]\n"
    "sim_states = [0, 0]\nreadback_interval_ms = 0\n";

class SimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    log_capture::clear();
    std::memset(phone_result_table, 0, sizeof phone_result_table);
    set_lte(false);
    at_channel_fd[0] = 0;
    at_channel_fd[1] = 0;
    modem_count = 0;
    modem_init_done = false;
  }
  void TearDown() override {
    at_channel_fd[0] = 0;
    at_channel_fd[1] = 0;
    modem_count = 0;
    for (int fd : fds_) close(fd);
  }
  // The modem, its SIM channels 1 and 2 (ports 1 and 4) opened as start-up
  // opens them, and the cards' states as AT+EUICC? reports them.
  void modem(const std::string& sim1, const std::string& sim2) {
    bench_ = std::make_unique<vphone::Testbed>(kTwoSlots);
    ASSERT_TRUE(bench_->ok()) << bench_->error();
    for (int i = 0; i < 2; ++i) {
      int fd = open(i == 0 ? "/dev/stty_w1" : "/dev/stty_w4", O_RDWR | O_NOCTTY);
      ASSERT_GE(fd, 0);
      fds_.push_back(fd);
      at_channel_fd[i] = fd;
    }
    set("sim.1.state", sim1);
    set("sim.2.state", sim2);
  }
  void set(const std::string& key, const std::string& value) {
    std::string error;
    EXPECT_TRUE(bench_->state().set(key, value, &error)) << error;
  }
  std::vector<std::string> commands_on(const std::string& port) const {
    std::vector<std::string> texts;
    for (const vphone::AtCommand& c : bench_->modem()->commands()) {
      if (c.port == port) texts.push_back(c.text);
    }
    return texts;
  }
  int stored() const { return phone_result_table[CASE_TEST_SIMCARD].result; }
  std::unique_ptr<vphone::Testbed> bench_;
  std::vector<int> fds_;
};

TEST_F(SimTest, PretestPassesOnlyWhenEverySlotIsGood) {
  modem("0", "0");
  modem_count = 2;
  EXPECT_EQ(test_sim_pretest(), RESULT_PASS);
  EXPECT_EQ(stored(), RESULT_PASS);
  EXPECT_TRUE(log_capture::contains("test_sim_pretest: test_sim_pretest   line =EUICC: 0"));
  EXPECT_TRUE(log_capture::contains("test_sim_pretest: mmitest get sim1, state=0"));
  EXPECT_EQ(commands_on("stty_w4"), (std::vector<std::string>{"AT+EUICC?"}));

  set("sim.2.state", "1");
  EXPECT_EQ(test_sim_pretest(), RESULT_FAIL);
  EXPECT_EQ(stored(), RESULT_FAIL);
  EXPECT_TRUE(log_capture::contains("test_sim_pretest: mmitest get sim1, state=1"));

  // A colon without a number is a bad card.
  set("sim.2.state", "");
  EXPECT_EQ(test_sim_pretest(), RESULT_FAIL);
  EXPECT_TRUE(log_capture::contains("mmitest get sim1, state=-1"));
}

// Regression: before start-up opens the channels their descriptors are 0,
// and the query went to standard input.
TEST_F(SimTest, PretestCountsASlotWithoutAnOpenChannelAsBad) {
  modem_count = 1;
  EXPECT_EQ(test_sim_pretest(), RESULT_FAIL);
  EXPECT_EQ(stored(), RESULT_FAIL);
  EXPECT_TRUE(log_capture::contains("mmitest sim0 has no open channel (fd 0)"));
  EXPECT_FALSE(log_capture::contains("at_cmd: AT+EUICC?"));
}

// Regression: a count past the two channels indexed beyond them.
TEST_F(SimTest, PretestFailsACountBeyondTheChannels) {
  modem("0", "0");
  modem_count = 3;
  EXPECT_EQ(test_sim_pretest(), RESULT_FAIL);
  modem_count = 0;
  EXPECT_EQ(test_sim_pretest(), RESULT_PASS);
}

// Pixels of `c` on text row `row` of the screen.
int row_pixels(const MemoryScreen& screen, Rgb8 c, int row) {
  int bottom = char_height * (row - 1) + 69;
  return screen.count(c, 0, bottom - char_height, 720, bottom);
}

constexpr Rgb8 kRed{255, 0, 0};
constexpr Rgb8 kGreen{0, 255, 0};

TEST_F(SimTest, ScreenDecidesByItselfAndShowsEachSlot) {
  MemoryScreen screen(720, 1280);
  modem("0", "1");
  modem_count = 2;
  WaitingCall call(test_sim_start);
  EXPECT_EQ(call.result(), RESULT_FAIL);
  EXPECT_EQ(stored(), RESULT_FAIL);
  EXPECT_GT(row_pixels(screen, kGreen, 7), 0);  // "成功" of slot 1
  EXPECT_GT(row_pixels(screen, kRed, 10), 0);   // "失败" of slot 2
  EXPECT_GT(row_pixels(screen, kRed, 12), 0);   // "测试失败!"
  EXPECT_TRUE(log_capture::contains("sim_check_thread: get sim1, state=1"));
  EXPECT_TRUE(drain_keys().empty());
}

// Regression: with nothing to ask the verdict key came before the button
// wait had emptied the queue, and the screen waited for the operator.
TEST_F(SimTest, NoModemPassesWithoutAKey) {
  MemoryScreen screen(720, 1280);
  for (int run = 0; run < 2; ++run) {
    WaitingCall call(test_sim_start);
    EXPECT_EQ(call.result(), RESULT_PASS);
    EXPECT_GT(row_pixels(screen, kGreen, 6), 0);  // "测试成功!" at row 6
  }
  EXPECT_EQ(stored(), RESULT_PASS);
}

TEST_F(SimTest, OperatorFailBeforeTheFirstAnswerStopsTheWorker) {
  MemoryScreen screen(720, 1280);
  modem("0", "0");
  set("modem.fault.euicc", "stty_w1 slow 800");
  modem_count = 2;
  WaitingCall call(test_sim_start);
  ASSERT_GE(bench_->modem()->wait_command("AT+EUICC?", 0, std::chrono::milliseconds(2000)), 0);
  call.press(UI_KEY_POWER);
  EXPECT_EQ(call.result(), RESULT_FAIL);
  EXPECT_EQ(stored(), RESULT_FAIL);
  EXPECT_TRUE(log_capture::contains("get sim0, state=0"));
  EXPECT_TRUE(commands_on("stty_w4").empty());
  EXPECT_TRUE(drain_keys().empty());
}

TEST_F(SimTest, LteModemStillStartingIsNotTested) {
  MemoryScreen screen(720, 1280);
  set_lte(true);
  modem_count = 2;
  phone_result_table[CASE_TEST_SIMCARD].result = RESULT_PASS;
  EXPECT_EQ(test_sim_start(), RESULT_NOT_TESTED);
  EXPECT_EQ(stored(), RESULT_PASS);
  EXPECT_FALSE(log_capture::contains("AT+EUICC?"));
}

// ---- RF calibration paging --------------------------------------------------

class CaliScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_capture::clear();
    set_lte(false);
    std::memset(cali_info, 0, kCaliInfoSize);
    std::memset(cali_info1, 0, kCaliInfoSize);
    std::memset(cali_info2, 0, kCaliInfoSize);
  }
  static void set_text(char* text, const std::string& items) {
    std::snprintf(text, kCaliInfoSize, "%sBIT", items.c_str());
  }
  static int shown(const std::string& needle) { return log_capture::count(needle); }
};

TEST_F(CaliScreenTest, ListsFollowOneAnotherAndMmiTestIsNeverShown) {
  MemoryScreen screen(720, 1280);
  set_text(cali_info, "BIT0:GSM900 calibrated PassBIT1:DCS1800 NotBIT2:MMI Test Pass");
  set_text(cali_info1, "BIT0:BAND1 AGC Pass");
  set_text(cali_info2, "BIT0:LTE B1 Pass");  // a W modem never shows it
  WaitingCall call(test_cali_info);
  EXPECT_EQ(touch_pass_lock, 1);
  EXPECT_EQ(shown("gsm_cali[0] = GSM900 cali Pass"), 1);
  EXPECT_EQ(shown("gsm_cali[1] = DCS1800 Not"), 1);
  EXPECT_EQ(shown("gsm_cali[2]"), 0);  // "MMI Test Pass"
  EXPECT_GT(row_pixels(screen, kGreen, 2), 0);
  EXPECT_GT(row_pixels(screen, kRed, 3), 0);

  // A tap on the pass square does nothing; volume down goes on.
  call.press(KEY_VIR_PASS);
  EXPECT_EQ(shown("wcdma_cali[0] = "), 0);
  call.press(UI_KEY_VOLUME_DOWN);
  EXPECT_EQ(shown("wcdma_cali[0] = WCDMA BAND1 AGC Pass"), 1);
  call.press(KEY_VIR_NEXT_PAGE);  // the LTE list: empty on a W modem
  EXPECT_EQ(shown("lte_cali"), 0);
  call.press(KEY_VIR_NEXT_PAGE);  // GSM again
  EXPECT_EQ(shown("gsm_cali[0] = GSM900 cali Pass"), 2);
  call.press(KEY_VIR_FAIL);
  EXPECT_EQ(call.result(), 0);
  EXPECT_EQ(touch_pass_lock, 0);
}

TEST_F(CaliScreenTest, MoreItemsThanAScreenContinueOnTheNextOne) {
  MemoryScreen screen(720, 1280);
  set_lte(true);
  std::string items;
  for (int i = 0; i < 40; ++i) items += "BIT" + std::to_string(i) + ":item" + std::to_string(i) + " Pass";
  items += "BIT40:MMI Test Pass";
  set_text(cali_info, items);
  set_text(cali_info2, "BIT0:LTE B1 Pass");
  WaitingCall call(test_cali_info);
  const int rows = ((1280 - 70) - 1280 / 8) / char_height;
  ASSERT_LT(rows, 40);
  EXPECT_EQ(shown("gsm_cali[" + std::to_string(rows - 1) + "] = item"), 1);
  EXPECT_EQ(shown("gsm_cali[" + std::to_string(rows) + "] = item"), 0);
  call.press(UI_KEY_VOLUME_DOWN);
  EXPECT_EQ(shown("gsm_cali[" + std::to_string(rows) + "] = item"), 1);
  EXPECT_EQ(shown("gsm_cali[39] = item39 Pass"), 1);
  // The "MMI Test" item ended that screen; the next key goes to WCDMA
  // (empty), then to the LTE list of the LTE modem.
  call.press(UI_KEY_VOLUME_DOWN);
  EXPECT_EQ(shown("gsm_cali[0] = "), 1);
  call.press(UI_KEY_VOLUME_DOWN);
  EXPECT_EQ(shown("lte_cali[0] = LTE B1 Pass"), 1);
  call.press(UI_KEY_BACK);
  EXPECT_EQ(call.result(), 0);
  EXPECT_EQ(touch_pass_lock, 0);
}

// A lone "MMI Test" item left for a screen goes on to the next list without
// a key; when every list is only that, the screen still waits.
TEST_F(CaliScreenTest, LoneMmiItemsSkipAheadButNeverSpin) {
  MemoryScreen screen(720, 1280);
  set_lte(true);
  set_text(cali_info, "BIT0:MMI Test Pass");
  set_text(cali_info1, "BIT0:BAND1 Pass");
  set_text(cali_info2, "BIT0:MMI Test Pass");
  WaitingCall call(test_cali_info);
  EXPECT_EQ(shown("wcdma_cali[0] = WCDMA BAND1 Pass"), 1);
  call.press(UI_KEY_POWER);
  EXPECT_EQ(call.result(), 0);

  log_capture::clear();
  set_text(cali_info1, "BIT0:MMI Test Pass");
  WaitingCall again(test_cali_info);
  EXPECT_FALSE(again.done());
  again.press(UI_KEY_BACK);
  EXPECT_EQ(again.result(), 0);
}

}  // namespace
