// The RF calibration screen: shows which radio calibration steps the factory
// has recorded in the modem. It does not talk to the modem; it splits the
// three calibration texts cached by modem start-up into items and pages
// through them as three lists, GSM, WCDMA and LTE, each item green when it
// says "Pass" and red when it says "Not". It stores no result.
//
// The screen has no pass button, and the pass square is locked for as long
// as the screen is open (touch_pass_lock): volume down and the middle button
// show the next screen, every other deciding key ends it.
//
// An item holding "MMI Test" is never shown: it ends the screen it falls on
// and, when nothing else of its list is left, the next list follows at
// once without a key. Three such lists in a row (an LTE modem whose every
// list is only that item) stop there, on a screen with the title only, so
// the screen still waits for the operator.
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "base/results.h"
#include "graphics/graphics.h"
#include "modem/modem.h"
#include "modem/telephony.h"
#include "ui/ui.h"

// ---- constants -------------------------------------------------------------

static constexpr const char* kTitle = "- RF CALI测试";
// The screen's lines are logged under its entry function's name.
static constexpr const char* kEntry = "test_cali_info";
static constexpr int kBarHeight = 70;
static constexpr int kLists = 3;  // screen order: GSM, WCDMA, LTE

// ---- state -----------------------------------------------------------------

// The item lists, rebuilt each time the screen opens; index = screen order.
static char cali_items[kLists][kCaliMaxItems][kCaliItemSize];
static int cali_counts[kLists];

// What the next screen shows: the list (screen order), the index of its
// first item and the number of items of that list still to show.
struct CaliPage {
  int list = 0;
  int first = 0;
  int remaining = 0;
};

// ---- items -----------------------------------------------------------------

int cali_replace_word(char* dst, int dst_size, const char* src, const char* word,
                      const char* new_word) {
  if (dst == nullptr || dst_size <= 0) return 0;
  dst[0] = '\0';
  if (src == nullptr) return 0;
  const size_t word_len = word != nullptr ? std::strlen(word) : 0;
  const size_t new_len = new_word != nullptr ? std::strlen(new_word) : 0;
  const size_t room = static_cast<size_t>(dst_size) - 1;
  size_t used = 0;
  int replaced = 0;
  auto append = [&](const char* bytes, size_t len) {
    size_t take = len < room - used ? len : room - used;
    std::memcpy(dst + used, bytes, take);
    used += take;
  };
  const char* p = src;
  while (*p != '\0') {
    const char* hit = word_len > 0 ? std::strstr(p, word) : nullptr;
    if (hit == nullptr) {
      append(p, std::strlen(p));
      break;
    }
    append(p, static_cast<size_t>(hit - p));
    append(new_word, new_len);
    ++replaced;
    p = hit + word_len;
  }
  dst[used] = '\0';
  return replaced;
}

int cali_split_items(const char* text, CaliList list, char (*items)[kCaliItemSize],
                     int max_items) {
  const char* word = list == CaliList::kGsm ? "calibrated" : "BAND";
  const char* new_word = list == CaliList::kGsm ? "cali" : "WCDMA BAND";
  int count = 0;
  const char* p = text;
  size_t n = std::strlen(text);
  while (n > 0 && count < max_items) {
    const char* colon = std::strchr(p, ':');
    if (colon == nullptr) break;
    const char* start = colon + 1;
    const char* bit = std::strstr(start, "BIT");
    const size_t len = bit != nullptr ? static_cast<size_t>(bit - start) : std::strlen(start);
    // The raw item, cut only by this buffer (the source is one 1024-byte
    // text), then replaced and cut into its 64-byte slot.
    char raw[kCaliInfoSize];
    const size_t take = len < sizeof raw - 1 ? len : sizeof raw - 1;
    std::memcpy(raw, start, take);
    raw[take] = '\0';
    cali_replace_word(items[count], kCaliItemSize, raw, word, new_word);
    switch (list) {
      case CaliList::kGsm:
        FT_LOGD_AS(kEntry, "mmitest test=%s,gsm_num = %d", items[count], count);
        break;
      case CaliList::kLte:
        FT_LOGD_AS(kEntry, "mmitest test=%s,lte_num = %d", items[count], count);
        break;
      case CaliList::kWcdma:
        FT_LOGD_AS(kEntry, "mmitest wcdma_cali[%d]=%s,wcdma_num = %d", count, items[count],
                   count);
        break;
    }
    ++count;
    if (bit == nullptr) break;
    n -= static_cast<size_t>(bit - p);
    p = bit;
  }
  return count;
}

static void log_item(int list, int row, int rows, int index, const char* item) {
  switch (list) {
    case 0:
      FT_LOGD_AS(kEntry, "mmitest row=%d,tp_row=%d,gsm_cali[%d] = %s,gsm_num = %d", row, rows,
                 index, item, cali_counts[0]);
      break;
    case 1:
      FT_LOGD_AS(kEntry, "mmitest row=%d,wcdma_cali[%d] = %s,wcdma_num = %d", row, index, item,
                 cali_counts[1]);
      break;
    default:
      FT_LOGD_AS(kEntry, "mmitest row=%d,lte_cali[%d] = %s,lte_num = %d", row, index, item,
                 cali_counts[2]);
      break;
  }
}

// Draws one screen of page->list and moves *page to what the next screen
// shows. Returns true when the screen ended on a lone "MMI Test" item and
// the next list is to be drawn at once.
static bool draw_cali_screen(CaliPage* page, int rows) {
  ui_clear_screen();
  ui_show_title(kTitle);
  const int list = page->list;
  const int count = cali_counts[list];
  if (page->first == 0) page->remaining = count;
  // Never past the list's end, whatever an earlier screen left.
  if (page->remaining > count - page->first) page->remaining = count - page->first;

  int row = 2;
  int drawn = 0;
  bool next_list = true;
  bool at_once = false;
  for (int k = 0; k < page->remaining; ++k) {
    const int index = page->first + k;
    const char* item = cali_items[list][index];
    if (std::strstr(item, "Pass") != nullptr) ui_set_color(UI_COLOR_GREEN);
    if (std::strstr(item, "Not") != nullptr) ui_set_color(UI_COLOR_RED);
    if (std::strstr(item, "MMI Test") != nullptr) {
      if (page->remaining == 1) {
        at_once = true;
      } else {
        page->first += 1;
        next_list = page->first + drawn >= count;
      }
      break;
    }
    log_item(list, row, rows, index, item);
    row = ui_show_text(row, 0, item);
    ++drawn;
    if (row - 1 > rows) {
      page->first += drawn;
      page->remaining -= drawn;
      next_list = page->remaining <= 0;
      break;
    }
  }
  if (next_list || at_once) {
    page->list = (list + 1) % kLists;
    page->first = 0;
    page->remaining = 0;
  }
  return at_once;
}

// ---- entry function --------------------------------------------------------

int test_cali_info() {
  touch_pass_lock = 1;
  ui_clear_screen();
  ui_show_title(kTitle);
  ui_set_color(UI_COLOR_WHITE);

  const bool lte = modem_is_lte();
  std::memset(cali_items, 0, sizeof cali_items);
  cali_counts[0] = cali_split_items(cali_info, CaliList::kGsm, cali_items[0], kCaliMaxItems);
  cali_counts[2] = lte && cali_info2[0] != '\0'
                       ? cali_split_items(cali_info2, CaliList::kLte, cali_items[2], kCaliMaxItems)
                       : 0;
  cali_counts[1] = cali_split_items(cali_info1, CaliList::kWcdma, cali_items[1], kCaliMaxItems);

  const int height = gr_fb_height();
  const int rows = char_height > 0 ? ((height - kBarHeight) - height / 8) / char_height : 0;
  CaliPage page;
  for (;;) {
    int at_once = 0;
    while (draw_cali_screen(&page, rows) && ++at_once < kLists) {
    }
    gr_flip();
    int result = ui_handle_button(nullptr, "下一页", "返回");
    if (result != 4 && result != RESULT_PASS) break;
  }
  touch_pass_lock = 0;
  return 0;
}
