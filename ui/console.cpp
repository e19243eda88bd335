// The text console and its menus: the screen geometry computed once at
// start-up, the console state (title, the rows of the menu shown, its
// selection, the visible flag) under ui_mutex, the redraw from that state,
// and the menu dialogue every menu of the program runs.
//
// The screen is cut into bars 70 pixels high: the title bar first, menu
// item n of a page in the bar from 70*n to 70*(n+1), and the bottom eighth
// of the screen for the three buttons. Menus are driven by key codes from
// the key queue: hardware keys, taps on rows and taps on the buttons.
//
// Menu paging states (menu_change): 0 a single page or back at the start,
// 1 wrapped back to the first page, 2 an inner page with more than a page
// of items after it, 3 the last page. The paging state outlives a menu, so
// a menu reopened with its last choice shows that choice's page.
#include <pthread.h>
#include <time.h>

#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "graphics/graphics.h"
#include "ui/ui.h"
#include "ui/ui_internal.h"

int text_tp_rows;
int page_num;
int text_rows;
int text_cols;
int char_width;
int char_height;

pthread_mutex_t ui_mutex = PTHREAD_MUTEX_INITIALIZER;

int page_shown;
int menu_change;
int saved_page_shown;
int prev_menu_change;

static constexpr int kBarHeight = 70;
static constexpr int kMaxRows = 48;
static constexpr int kRowSize = 64;
static constexpr int kMaxColumns = 63;

// Console state, under ui_mutex.
static char menu_title[kRowSize];
static char menu[kMaxRows][kRowSize];
static int menu_top = 1;
static int menu_items;
static int menu_sel;
static int show_menu;
static int show_text;

// Menu actions of device_handle_key (a positive action is a tapped row).
static constexpr int kNoAction = -1;
static constexpr int kHighlightDown = -3;
static constexpr int kSelectItem = -4;
static constexpr int kGoBack = -5;
static constexpr int kGoHome = -6;
static constexpr int kNextPage = -7;

void ui_compute_geometry() {
  int w = gr_fb_width();
  int h = gr_fb_height();
  int usable = h - (h >> 3);
  text_tp_rows = usable / kBarHeight - 2;
  if (text_tp_rows > kMaxRows) text_tp_rows = kMaxRows;
  page_num = usable / kBarHeight - 2;
  text_rows = h / kBarHeight - 1;
  if (text_rows > kMaxRows) text_rows = kMaxRows;
  text_cols = w / 18;
  // The geometry lines are ui_init's own: this is its second half.
  FT_LOGD_AS("ui_init", "mmitest fb_w=%d, cols=%d", w, text_cols);
  if (text_cols > kMaxColumns) text_cols = kMaxColumns;
  FT_LOGD_AS("ui_init", "mmitest fb_h=%d, text_rows=%d,text_tp_rows=%d,page_num=%d", h, text_rows,
             text_tp_rows, page_num);
  int ascii_width = 0;
  int ascii_height = 0;
  gr_font_size(&char_width, &char_height, &ascii_width, &ascii_height);
}

void ui_init() {
  FT_LOGD("mmitest ui_init!!");
  // A failed graphics start is logged by the graphics layer; the program
  // goes on without a display.
  gr_init();
  ev_init();
  ui_compute_geometry();
  pthread_t input_thread;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (pthread_create(&input_thread, &attr, ui_input_thread, nullptr) != 0) {
    FT_LOGE(2101, "mmitest create input thread failed");
  }
  pthread_attr_destroy(&attr);
}

// The row colour of a result list: green for a pass, red for a failure,
// judged by the text after the first colon (at most 15 bytes of it).
static void set_row_color(const char* row) {
  const char* colon = std::strchr(row, ':');
  if (colon != nullptr) {
    char verdict[16];
    std::snprintf(verdict, sizeof verdict, "%s", colon + 1);
    if (std::strstr(verdict, "成功") != nullptr) {
      gr_color(0, 255, 0, 255);
      return;
    }
    if (std::strstr(verdict, "失败") != nullptr) {
      gr_color(255, 0, 0, 255);
      return;
    }
  }
  gr_color(255, 255, 255, 255);
}

void ui_redraw_screen() {
  int w = gr_fb_width();
  ui_set_color(UI_COLOR_BACKGROUND);
  gr_fill(0, 0, w, gr_fb_height());
  if (show_text == 0) return;

  int local = menu_sel;
  if (page_num > 0) {
    while (local >= page_num) local -= page_num;
  }
  if (show_menu == 1) {
    ui_show_title(menu_title);
    ui_set_color(UI_COLOR_HIGHLIGHT);
    gr_fill(0, kBarHeight * (local + 1), w, kBarHeight * (local + 1) + 71);
    int drawn = menu_items < page_num ? menu_items : page_num;
    if (drawn > kMaxRows - 1) drawn = kMaxRows - 1;
    int j = 0;
    for (; j < drawn + 1; ++j) {
      if (j == local + 1) {
        ui_set_color(UI_COLOR_SELECTED_TEXT);
      } else {
        set_row_color(menu[j]);
      }
      if (menu[j][0] != '\0') gr_text(0, kBarHeight * j + 35 + char_height / 2, menu[j]);
      gr_color(255, 255, 255, 255);
    }
    gr_fill(0, kBarHeight * j, w, kBarHeight * j + 1);
    ui_draw_buttons(nullptr, "下一页", "返回");
  }
}

void ui_set_background(const void*) {
  // The program never shows a background image: the background is the
  // plain background colour.
  pthread_mutex_lock(&ui_mutex);
  ui_redraw_screen();
  gr_flip();
  pthread_mutex_unlock(&ui_mutex);
}

void ui_set_text_visible(int visible) { show_text = visible; }

int ui_text_visible() {
  pthread_mutex_lock(&ui_mutex);
  int visible = show_text;
  pthread_mutex_unlock(&ui_mutex);
  FT_LOGD("ui_text_visible %d", visible);
  return visible;
}

// Copies at most text_cols - 1 bytes; the cut is by bytes and may split a
// multi-byte character.
static void copy_row(char* row, const char* text) {
  int limit = text_cols - 1;
  if (limit > kRowSize - 1) limit = kRowSize - 1;
  if (limit < 0) limit = 0;
  int n = 0;
  while (n < limit && text[n] != '\0') {
    row[n] = text[n];
    ++n;
  }
  row[n] = '\0';
}

int ui_start_menu(const char* title, const char* const* items, int initial_sel) {
  pthread_mutex_lock(&ui_mutex);
  if (text_tp_rows > 0 && text_cols > 0) {
    menu[0][0] = '\0';
    std::memset(menu_title, 0, sizeof menu_title);
    copy_row(menu_title, title);
    menu_top = 1;

    // An inner or last page starts at its first item; walk up to it so a
    // list shorter than the page start is never read past its end.
    int first = 0;
    if (menu_change >= 2) {
      int start = page_num * page_shown;
      while (first < start && items[first] != nullptr) ++first;
      if (first < start) first = -1;  // the list ends before the page
    }
    int n = 0;
    if (first >= 0) {
      while (menu_top + n < kMaxRows && items[first + n] != nullptr) {
        copy_row(menu[menu_top + n], items[first + n]);
        ++n;
      }
    }
    menu_items = n;
    show_menu = 1;
    menu_sel = initial_sel < 0 ? 0 : initial_sel;
    ui_redraw_screen();
    gr_flip();
  }
  int sel = menu_sel;
  pthread_mutex_unlock(&ui_mutex);
  return sel;
}

int ui_update_menu(int sel, int itemnum) {
  FT_LOGD("mmitest sel = %d", sel);
  pthread_mutex_lock(&ui_mutex);
  if (show_menu) {
    int old = menu_sel;
    menu_sel = sel;
    if (itemnum < page_num) {
      // A single page wraps at both ends.
      if (menu_sel < 0) menu_sel = menu_items - 1;
      if (menu_sel >= menu_items) menu_sel = 0;
    }
    if (menu_sel != old) {
      ui_redraw_screen();
      gr_flip();
    }
    sel = menu_sel;
  }
  pthread_mutex_unlock(&ui_mutex);
  return sel;
}

void ui_end_menu() {
  pthread_mutex_lock(&ui_mutex);
  if (show_menu > 0 && text_tp_rows > 0 && text_cols > 0) {
    show_menu = 0;
    ui_redraw_screen();
    gr_flip();
  }
  pthread_mutex_unlock(&ui_mutex);
}

// Maps a key to a menu action; keys are ignored until start-up is done.
static int device_handle_key(int key) {
  int action = kNoAction;
  if (ui_text_visible() == 0) {
    action = kNoAction;
  } else if (key >= 1 && key <= text_tp_rows) {
    action = key;
  } else {
    switch (key) {
      case KEY_VIR_FAIL:
        action = kGoHome;
        break;
      case KEY_VIR_NEXT_PAGE:
        action = kNextPage;
        break;
      case UI_KEY_VOLUME_DOWN:
        action = kHighlightDown;
        break;
      case UI_KEY_VOLUME_UP:
        action = kSelectItem;
        break;
      case UI_KEY_POWER:
        action = kGoBack;
        break;
      default:
        action = kNoAction;
        break;
    }
  }
  FT_LOGD("mmitest device_handle_key %d", action);
  return action;
}

// Volume down: the next item, turning the page at a page boundary and
// back to the first page after the last item. Returns the new selection.
static int highlight_down(const char* title, const char* const* items, int cur, int itemnum) {
  int s = cur + 1;
  int p = page_num;
  int n = itemnum;
  if (p > n) {
    menu_change = 0;
    return ui_update_menu(s, n);
  }
  int c = 0;
  int r = 0;
  if (s >= n) {
    page_shown = 0;
    cur = 0;
    c = 1;
    r = 0;
  } else {
    int q = s / p;
    r = s % p;
    int remaining = n - s;
    int m = menu_change;
    bool decided = false;
    if (s >= p && remaining > p) {
      if (m != 3) {
        c = 2;
        decided = true;
      }
    } else if (page_shown == q && m != 3) {
      c = 2;
      decided = true;
    }
    if (!decided) {
      if (s < p || remaining > p) {
        c = page_shown != q ? 0 : 3;
      } else {
        c = 3;
      }
    }
    page_shown = q;
    cur = s;
  }
  FT_LOGD("mmitest menu_change %d -> %d, page_shown=%d", menu_change, c, page_shown);
  menu_change = c;
  if (c != 0 && (c != prev_menu_change || (c == 2 && s % p == 0))) ui_start_menu(title, items, r);
  ui_update_menu(r, n);
  prev_menu_change = c;
  return cur;
}

int ui_show_menu(const char* title, const char* const* items, int root, int initial_sel,
                 int itemnum) {
  timespec deadline{time(nullptr), 0};
  ui_clear_key_queue();
  saved_page_shown = page_shown;
  prev_menu_change = menu_change;

  for (;;) {  // step 2: show the menu
    if (text_tp_rows > initial_sel) page_shown = 0;
    FT_LOGD("mmitest uishow menu_change=%d,page_shown=%d", menu_change, page_shown);
    int cur = ui_start_menu(title, items, initial_sel);
    int chosen = -1;
    bool reshow = false;

    while (!reshow) {
      int key = ui_wait_key(&deadline);
      if (key == UI_WAIT_TIMEOUT) continue;
      FT_LOGD("mmitest ui_wait_key is %d", key);
      int action = device_handle_key(key);
      if (action > 0) {
        FT_LOGD("mmitest TOUCH SELECT_ITEM");
        if (action <= itemnum - page_shown * page_num) {
          ui_update_menu(action - 1, itemnum);
          chosen = page_shown * page_num + action - 1;
          FT_LOGD("mmitest uishow chosen_item = %d", chosen);
        }
      } else {
        switch (action) {
          case kSelectItem:
            FT_LOGD("mmitest SELECT_ITEM");
            chosen = cur;
            break;
          case kGoBack:
            FT_LOGD("mmitest GO_BACK");
            if (root == 0) {
              menu_change = 0;
              page_shown = saved_page_shown;
              ui_end_menu();
              return -1;
            }
            break;
          case kGoHome:
            FT_LOGD("mmitest GO_HOME");
            menu_change = 0;
            if (root == 0) {
              page_shown = saved_page_shown;
              ui_end_menu();
              return -1;
            }
            if (page_shown != 0) {
              FT_LOGD("mmitest sel=%d", initial_sel);
              reshow = true;
            }
            break;
          case kNextPage:
            FT_LOGD("mmitest KEY_VIR_NEXT_PAGE");
            if (page_num >= itemnum) {
              menu_change = 0;
              cur = ui_update_menu(cur, itemnum);
              FT_LOGD("mmitest uishow one has one page");
            } else {
              page_shown += 1;
              int start = page_num * page_shown;
              if (start >= itemnum) {
                page_shown = 0;
                start = 0;
                menu_change = 1;
              } else {
                menu_change = itemnum - start <= page_num ? 3 : 2;
              }
              cur = start;
              FT_LOGD("mmitest itemnum=%d,page_shown=%d,menu_change = %d", itemnum, page_shown,
                      menu_change);
              ui_start_menu(title, items, 0);
              ui_update_menu(0, itemnum);
            }
            break;
          case kHighlightDown:
            FT_LOGD("mmitest HIGHLIGHT_DOWN");
            cur = highlight_down(title, items, cur, itemnum);
            FT_LOGD("mmitest uishow select=%d", cur);
            break;
          default:
            FT_LOGD("mmitest NO_ACTION");
            break;
        }
      }
      if (chosen >= 0) {
        ui_end_menu();
        return chosen;
      }
    }
  }
}
