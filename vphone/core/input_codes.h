// Names of the Linux input event codes the profiles and scenarios use:
// keys ("power", "volumeup", ...), relative and absolute axes ("y",
// "mt_position_x", ...) and switches ("headphone_insert"). A profile or a
// script may also give any code as a number.
#pragma once

#include <string>

namespace vphone {

enum class InputCodeKind { kKey, kRel, kAbs, kSwitch };

// The code of `name` (a name of the kind's table or a decimal number within
// the kind's range), or -1.
int input_code(InputCodeKind kind, const std::string& name);
// The table's name of a code, or its number as text.
std::string input_code_name(InputCodeKind kind, int code);
// The largest code of a kind (KEY_MAX, REL_MAX, ABS_MAX, SW_MAX).
int input_code_max(InputCodeKind kind);

}  // namespace vphone
