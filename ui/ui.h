// The screen UI: screen geometry and the text console with its menus, the
// key queue fed by the input thread, the pass / middle / fail buttons, the
// drawing helpers every test screen is built from, the touch layer that
// turns taps into key codes, and the configuration file that describes the
// phone model.
//
// All state here is program-wide. The console state is guarded by
// ui_mutex; the key queue by its own mutex and condition variable; the
// geometry is set once by ui_init and read without a lock; the
// configuration values are written once by parse_config at start-up.
#pragma once

#include <linux/input.h>
#include <pthread.h>
#include <time.h>

#include <cstdint>

// ---- key codes -------------------------------------------------------------

// Besides the Linux key codes, the touch layer produces 1..text_tp_rows for
// taps on menu rows and these three for taps on the bottom buttons.
constexpr int KEY_VIR_PASS = 105;       // left button
constexpr int KEY_VIR_FAIL = 106;       // right button
constexpr int KEY_VIR_NEXT_PAGE = 107;  // middle button

// Hardware keys with a meaning in the UI.
constexpr int UI_KEY_UP = 103;
constexpr int UI_KEY_DOWN = 108;
constexpr int UI_KEY_VOLUME_DOWN = 114;
constexpr int UI_KEY_VOLUME_UP = 115;
constexpr int UI_KEY_POWER = 116;
constexpr int UI_KEY_BACK = 158;

// ui_wait_key's result when no key came before the deadline (ETIMEDOUT).
constexpr int UI_WAIT_TIMEOUT = 110;

// ---- named palette colours and pushed keys -----------------------------------

// The palette of ui_set_color (alpha always 255). 7 is white as 0 is; every
// number not named here is black, as 1 is.
constexpr int UI_COLOR_WHITE = 0;           // (255,255,255) normal text
constexpr int UI_COLOR_BLACK = 1;           // (0,0,0)
constexpr int UI_COLOR_RED = 2;             // (255,0,0) failure text
constexpr int UI_COLOR_BLUE = 3;            // (0,0,255) information
constexpr int UI_COLOR_GREEN = 4;           // (0,255,0) success text
constexpr int UI_COLOR_YELLOW = 5;          // (255,255,0) prompts
constexpr int UI_COLOR_BACKGROUND = 6;      // (33,16,28)
constexpr int UI_COLOR_TITLE_BAR = 8;       // (62,30,51)
constexpr int UI_COLOR_TITLE_TEXT = 9;      // (235,214,228)
constexpr int UI_COLOR_HIGHLIGHT = 10;      // (201,143,182) menu highlight
constexpr int UI_COLOR_SELECTED_TEXT = 11;  // (17,9,14) selected menu text

// The kinds ui_push_key queues: back (158), pass (volume down, 114) and
// fail (power, 116).
constexpr int UI_PUSH_BACK = 0;
constexpr int UI_PUSH_PASS = 1;
constexpr int UI_PUSH_FAIL = 2;

// ---- geometry (set by ui_init, read-only afterwards) -----------------------

extern int text_tp_rows;  // touchable menu rows, at most 48
extern int page_num;      // items per menu page
extern int text_rows;     // text rows of the screen, at most 48
extern int text_cols;     // menu texts hold at most text_cols - 1 bytes
extern int char_width;    // CJK glyph cell width
extern int char_height;   // CJK glyph cell height

// ---- console and menus -----------------------------------------------------

// Guards the console state and every redraw-and-present of the console.
extern pthread_mutex_t ui_mutex;

// Paging state shared by all menus; it outlives a menu so that a menu
// re-entered with its last choice reopens on that choice's page. Only the
// main thread touches it.
extern int page_shown;        // page shown: items page_shown*page_num ..
extern int menu_change;       // 0 single page / start, 1 wrapped, 2 inner page, 3 last page
extern int saved_page_shown;  // page_shown on entry to ui_show_menu
extern int prev_menu_change;  // menu_change on entry and after each highlight move

// Starts graphics and input, computes the geometry and starts the input
// thread. Failures are logged; the program goes on regardless.
void ui_init();
void ui_set_background(const void* none);
void ui_set_text_visible(int visible);
int ui_text_visible();
int ui_start_menu(const char* title, const char* const* items, int initial_sel);
int ui_update_menu(int sel, int itemnum);
void ui_end_menu();
// The caller holds ui_mutex and presents the frame afterwards.
void ui_redraw_screen();
// The menu dialogue: items ends with a null entry and has itemnum entries;
// root is 1 for the root menu. Returns the chosen item's absolute index,
// or -1 when the operator backs out.
int ui_show_menu(const char* title, const char* const* items, int root, int initial_sel,
                 int itemnum);

// ---- key queue and buttons -------------------------------------------------

// Button flags, set by test screens before a button wait.
extern int hide_pass_button;  // no pass button; 105 and 114 ignored (cleared by the waits)
extern int touch_pass_lock;   // the on-screen pass button is ignored
extern int virtual_key_lock;  // the three on-screen buttons are ignored

// Reads every input device and feeds the key queue; never returns.
void* ui_input_thread(void* unused);
// Takes the oldest key, waiting while none is queued. Every wait moves
// *deadline one second on (wall clock); returns the code, or 110 when the
// wait timed out (another wait error is returned as it is).
int ui_wait_key(timespec* deadline);
// kind 0 queues back (158), 1 volume down (pass), 2 power (fail).
void ui_push_key(int kind);
void ui_clear_key_queue();
// True while a thread waits in ui_wait_key. A worker that ends its screen
// by queueing a key waits for this first: the screen's button wait empties
// the queue before it starts waiting, and would drop an earlier key.
bool ui_key_wait_pending();
// Draws the buttons for the labels given (null omits one) and waits for a
// deciding key: RESULT_PASS, RESULT_FAIL, 0 (back), 4 (middle) or 5
// (volume up).
int ui_handle_button(const char* pass_label, const char* middle_label, const char* fail_label);
// The same buttons and filters, one key only: the key code, or -1 for a
// key the filters reject.
int ui_wait_button_key(const char* pass_label, const char* middle_label, const char* fail_label);

// ---- test-screen drawing ---------------------------------------------------

// Palette: 0 and 7 white, 2 red, 3 blue, 4 green, 5 yellow, 6 background,
// 8 title bar, 9 title text, 10 menu highlight, 11 selected menu text,
// anything else black.
void ui_set_color(int n);
void ui_show_title(const char* text);
// Wrapped text from text row `row`, column `col`; returns the next free row.
int ui_show_text(int row, int col, const char* text);
// Byte length of the first n characters of text.
int utf8_prefix_bytes(const char* text, int n);
void ui_clear_screen();
void ui_fill_screen(int r, int g, int b);
void ui_clear_rows(int row, int n);
void ui_clear_cells(int row, int n, int col, int ncols);
void ui_draw_buttons(const char* pass_label, const char* middle_label, const char* fail_label);
void ui_draw_line(int x1, int y1, int x2, int y2);

// ---- touch virtual keys ----------------------------------------------------

// Called by the input thread for every event with its device descriptor; a
// completed tap on a virtual key is rewritten in place into a key event
// (type EV_KEY, the key's code, value 2).
void setup_virtual_keys(int fd, input_event* event);

// ---- configuration ---------------------------------------------------------

constexpr const char* kConfigPath = "/system/etc/factorytest/PCBA.conf";
constexpr int kDeviceNameSize = 64;  // 63 characters and the terminator
constexpr int kMaxKeys = 10;

extern char TS_DEV_NAME[kDeviceNameSize];   // touch panel
extern char ACC_DEV_NAME[kDeviceNameSize];  // accelerometer
extern char PXY_DEV_NAME[kDeviceNameSize];  // proximity
extern char LUX_DEV_NAME[kDeviceNameSize];  // light
extern char HED_DEV_NAME[kDeviceNameSize];  // headset detection
extern char HEK_DEV_NAME[kDeviceNameSize];  // headset keys

struct KeyInfo {
  int code;       // Linux key code from the file
  int pressed;    // set by the key test when the key is seen
  char name[64];  // key name as written in the file
  char label[64]; // the key test's label; empty for an unknown name
};
extern KeyInfo key_info[kMaxKeys];
extern int key_count;

// Reads the configuration file once at start-up: 0 when it was read to its
// end, -1 when it cannot be opened or a line fails to parse (what was read
// before that line keeps its effect).
int parse_config();
int parse_case_entries(const char* line, int* id, int* flag);
int parse_sensor_entries(const char* line);
int parse_key_entries(const char* line);

// Field functions of the line parsers. parse_string_ptr returns the
// position after the first `sep` and the run of `sep` following it, or
// null. copy_field copies the text before the next `sep` into buffer (cut
// to size - 1 bytes; nothing when there is no `sep`) and returns the
// field's full length, or -1 without a `sep`. field_to_int converts the
// text before the next `sep` (at most its first 9 characters) and returns
// the field's full length, or 0 without a `sep`.
const char* parse_string_ptr(const char* text, char sep);
int copy_field(const char* text, char sep, char* buffer, int size);
int field_to_int(const char* text, char sep, int* value);

// What the configuration reader noticed about a line, for the engineer's
// checking tool; the program itself only logs these.
enum class ConfigProblem {
  kLineIgnored,      // not a comment, case, sensor or key line
  kParseStops,       // a malformed line: nothing after it is read
  kCaseOutOfOrder,   // the case line's id is not its position among case lines
  kFewCaseLines,     // fewer than 64 case lines in the file
  kCaseTableFull,    // a case line beyond the 64th, ignored
  kKeyTableFull,     // a key line beyond the 10th, ignored
  kUnknownKey,       // a key name without a label
  kUnknownSensor,    // a sensor type without a slot
  kFieldCut,         // a field longer than its buffer, cut
  kLongLine,         // the rest of a line over 255 characters, read as a line
  kOpenFailed,       // the file cannot be opened
  kNotAFile,         // the path is a directory or another non-file: nothing is read
  kCarriageReturn,   // the line ends in CR LF: the CR stays in its last field
  kKeyCodeNotNumber, // a key code that is not a decimal number
  kFlagNotBinary,    // a case's enabled flag other than 0 or 1
};

struct ConfigObserver {
  void (*problem)(void* context, int line_number, ConfigProblem problem, const char* detail);
  void* context;
};

// parse_config on any file; observer may be null. Line numbers count the
// file's lines from 1 (0 for problems of the whole file).
int parse_config(const char* path, const ConfigObserver* observer);
