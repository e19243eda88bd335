// The phone information screen: the serial numbers and the station record
// of the production line, the IMEIs the modem start-up read, the Bluetooth
// and WiFi MAC addresses and the chip id, as coloured rows over as many
// pages as the screen needs. Every missing source shows as a red invalid
// row; nothing stops the screen, and it stores no result.

// ---- includes ----
#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "base/results.h"
#include "graphics/graphics.h"
#include "info/info.h"
#include "modem/modem.h"
#include "ui/ui.h"

// ---- constants ----
static constexpr const char* kTitle = "- 手机信息测试";
static constexpr int kStationRows = 50;
static constexpr int kStationRowSize = 64;
// SN, IMEI, Bluetooth, WiFi, phase check and UID rows besides the stations.
static constexpr int kMaxInfoRows = 16 + kStationRows;

// ---- state ----
struct InfoRow {
  int colour;
  const char* text;
};
static InfoRow info_rows[kMaxInfoRows];
static int info_row_count;
static char sn1[kSnBufferSize];
static char sn2[kSnBufferSize];
static char station_rows[kStationRows][kStationRowSize];
static char bt_text[18];
static char wifi_text[18];
static char uid[kUidSize];

static void add_row(int colour, const char* text) {
  if (info_row_count < kMaxInfoRows) info_rows[info_row_count++] = {colour, text};
}

// The station rows of the record, or one red "NOT TEST".
static void getTestsAndResult() {
  const PhaseCheck& record = phase_check;
  if (!record.phase_check_valid || record.StationNum == 0) {
    FT_LOGD("mmitest out of Result1");
    add_row(UI_COLOR_RED, "NOT TEST");
    return;
  }
  if (record.stations_kept > 0) {
    FT_LOGD("pStationName[0]: %s; pStationName[0][0]: %c! %d IN", record.pStationName[0],
            record.pStationName[0][0], 1);
  }
  if (record.stations_kept > 0 && !std::isalnum(static_cast<unsigned char>(record.pStationName[0][0]))) {
    FT_LOGD("mmitest out of Result2 %d IN", 2);
    add_row(UI_COLOR_RED, "NOT TEST");
    return;
  }
  // Only the names kept from the record have rows: a count beyond them
  // (logged when the record was read) shows what fits.
  for (int i = 0; i < record.stations_kept && i < kStationRows; ++i) {
    int colour = station_row(record, i, station_rows[i], sizeof station_rows[i]);
    add_row(colour, station_rows[i]);
  }
}

static void build_rows(bool wifi_odd) {
  info_row_count = 0;
  add_row(UI_COLOR_WHITE, "SN:");
  add_row(std::strcmp(sn1, "Invalid sn1") == 0 ? UI_COLOR_RED : UI_COLOR_GREEN, sn1);
  add_row(std::strcmp(sn2, "Invalid sn2") == 0 ? UI_COLOR_RED : UI_COLOR_GREEN, sn2);
  add_row(UI_COLOR_WHITE, "IMEI:");
  add_row(UI_COLOR_GREEN, modem_imei1);
  add_row(UI_COLOR_GREEN, modem_imei2);
  add_row(UI_COLOR_WHITE, "Bluetooth Mac Address:");
  add_row(UI_COLOR_GREEN, bt_text);
  add_row(UI_COLOR_WHITE, "Wifi Mac Address:");
  if (wifi_odd) {
    add_row(UI_COLOR_RED, "Invalid WIFI Mac");
  } else {
    add_row(UI_COLOR_GREEN, wifi_text);
  }
  add_row(UI_COLOR_WHITE, "Phasecheck Result:");
  getTestsAndResult();
  add_row(UI_COLOR_WHITE, "UID:");
  add_row(UI_COLOR_GREEN, uid);
}

// Waits until the right button or power; with `may_turn`, the middle button
// turns the page instead (returns false then).
static bool wait_leave(bool may_turn) {
  while (true) {
    int key = ui_handle_button(nullptr, "下一页", "返回");
    if (key == RESULT_FAIL) return true;
    if (key == 4 && may_turn) return false;
  }
}

// ---- entry function ----
int test_phone_info_show() {
  int cjk_width = 0, cjk_height = 0, ascii_width = 0, ascii_height = 0;
  gr_font_size(&cjk_width, &cjk_height, &ascii_width, &ascii_height);
  ui_clear_screen();
  ui_show_title(kTitle);
  ui_set_color(UI_COLOR_WHITE);

  MacAddress bt{}, wifi{};
  generate_bt_mac(&bt);
  mac_to_text(&bt, bt_text, sizeof bt_text);
  FT_LOGD("mmitest info_show Local MAC address:%s", bt_text);
  generate_wifi_mac(&wifi);
  mac_to_text(&wifi, wifi_text, sizeof wifi_text);
  FT_LOGD("mmitest info_show Local MAC address:%s", wifi_text);
  const bool wifi_odd = (wifi.b[0] & 1) != 0;

  checkPhaseValue();
  getSn1(sn1);
  getSn2(sn2);
  getUid(uid);
  build_rows(wifi_odd);

  const int height = gr_fb_height();
  const int bottom = ascii_height > 0 ? (height - (height >> 3)) / ascii_height : 0;
  int row = 2;
  for (int i = 0; i < info_row_count; ++i) {
    ui_set_color(info_rows[i].colour);
    row = ui_show_text(row, 0, info_rows[i].text);
    if (row < bottom) continue;
    gr_flip();
    if (wait_leave(i + 1 < info_row_count)) return 0;
    ui_set_color(UI_COLOR_TITLE_BAR);
    gr_fill(0, 0, gr_fb_width(), height);
    ui_show_title(kTitle);
    row = 2;
  }
  gr_flip();
  wait_leave(false);
  return 0;
}
