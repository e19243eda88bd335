// The names of input event codes, from the kernel's uapi header.
#include "input_codes.h"

#include <linux/input.h>

#include <cstdlib>
#include <cstring>

namespace vphone {

namespace {

// One table row, used in both directions: find() goes from name to code, name_of() from code to
// name.
struct CodeName {
  const char* name;
  int code;
};

constexpr CodeName kKeys[] = {
    {"power", KEY_POWER},       {"volumeup", KEY_VOLUMEUP}, {"volumedown", KEY_VOLUMEDOWN},
    {"back", KEY_BACK},         {"home", KEY_HOMEPAGE},     {"menu", KEY_MENU},
    {"camera", KEY_CAMERA},     {"focus", KEY_CAMERA_FOCUS}, {"search", KEY_SEARCH},
    {"up", KEY_UP},             {"down", KEY_DOWN},         {"left", KEY_LEFT},
    {"right", KEY_RIGHT},       {"enter", KEY_ENTER},       {"ok", KEY_OK},
    {"media", KEY_MEDIA},       {"playpause", KEY_PLAYPAUSE}, {"touch", BTN_TOUCH},
    {"end", KEY_END},
    {"tool_finger", BTN_TOOL_FINGER}, {"mouse", BTN_MOUSE},
};
// "x" and "y" stand here and in kAbs too, so a name or number means something only together with
// its kind.
constexpr CodeName kRel[] = {{"x", REL_X}, {"y", REL_Y}, {"wheel", REL_WHEEL}};
constexpr CodeName kAbs[] = {
    {"x", ABS_X},
    {"y", ABS_Y},
    {"z", ABS_Z},
    {"pressure", ABS_PRESSURE},
    {"distance", ABS_DISTANCE},
    {"misc", ABS_MISC},
    {"mt_slot", ABS_MT_SLOT},
    {"mt_touch_major", ABS_MT_TOUCH_MAJOR},
    {"mt_touch_minor", ABS_MT_TOUCH_MINOR},
    {"mt_width_major", ABS_MT_WIDTH_MAJOR},
    {"mt_position_x", ABS_MT_POSITION_X},
    {"mt_position_y", ABS_MT_POSITION_Y},
    {"mt_tracking_id", ABS_MT_TRACKING_ID},
    {"mt_pressure", ABS_MT_PRESSURE},
};
constexpr CodeName kSwitches[] = {
    {"headphone_insert", SW_HEADPHONE_INSERT},
    {"microphone_insert", SW_MICROPHONE_INSERT},
    {"lineout_insert", SW_LINEOUT_INSERT},
    {"jack_physical_insert", SW_JACK_PHYSICAL_INSERT},
};

// Takes the array by reference so that its length N is kept and the loop can walk it. The result
// -1 cannot be mistaken for a code, as no code is negative.
template <size_t N>
int find(const CodeName (&table)[N], const std::string& name) {
  for (const CodeName& c : table) {
    if (name == c.name) return c.code;
  }
  return -1;
}

template <size_t N>
std::string name_of(const CodeName (&table)[N], int code) {
  for (const CodeName& c : table) {
    if (c.code == code) return c.name;
  }
  // A code without a row becomes its decimal text, which input_code() reads back when it lies
  // within the kind's range.
  return std::to_string(code);
}

}  // namespace

int input_code_max(InputCodeKind kind) {
  switch (kind) {
    case InputCodeKind::kKey: return KEY_MAX;
    case InputCodeKind::kRel: return REL_MAX;
    case InputCodeKind::kAbs: return ABS_MAX;
    case InputCodeKind::kSwitch: return SW_MAX;
  }
  // Reached only when `kind` holds none of the four enumerators.
  return 0;
}

int input_code(InputCodeKind kind, const std::string& name) {
  if (name.empty()) return -1;
  // Digits alone are taken as a code. "-1" has a character that is no digit, so it goes to the
  // name tables, matches nothing and gives -1 as well.
  if (name.find_first_not_of("0123456789") == std::string::npos) {
    // Five digits make at most 99999, so atoi cannot overflow. Leading zeros count towards the
    // length: "00116" gives 116, "000116" is refused.
    if (name.size() > 5) return -1;
    int code = std::atoi(name.c_str());
    // The range is that of the kind: "116" is a valid key, but as a relative axis it lies above
    // REL_MAX and gives -1.
    return code <= input_code_max(kind) ? code : -1;
  }
  switch (kind) {
    case InputCodeKind::kKey: return find(kKeys, name);
    case InputCodeKind::kRel: return find(kRel, name);
    case InputCodeKind::kAbs: return find(kAbs, name);
    case InputCodeKind::kSwitch: return find(kSwitches, name);
  }
  return -1;
}

// Does not check the range: an unknown or negative code comes back as its number.
std::string input_code_name(InputCodeKind kind, int code) {
  switch (kind) {
    case InputCodeKind::kKey: return name_of(kKeys, code);
    case InputCodeKind::kRel: return name_of(kRel, code);
    case InputCodeKind::kAbs: return name_of(kAbs, code);
    case InputCodeKind::kSwitch: return name_of(kSwitches, code);
  }
  return std::to_string(code);
}

}  // namespace vphone
