// libhardware's module loader for the virtual phone. As the platform's
// loader does, it picks the board's own build of a module before the
// generic one, loads it with dlopen, finds the module's info record under
// the symbol HAL_MODULE_INFO_SYM_AS_STR, checks that the record carries the
// id asked for and notes the library handle in it. A module stays loaded
// for the life of the process; a second call for the same id loads the same
// library again, which the dynamic loader answers with the same record.
#include <cutils/properties.h>
#include <hardware/hardware.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "module_loader.h"

extern "C" int hw_get_module_by_class(const char* class_id, const char* inst,
                                      const hw_module_t** module) {
  if (class_id == nullptr) return -EINVAL;
  char name[PROPERTY_VALUE_MAX];
  if (inst != nullptr) {
    int n = std::snprintf(name, sizeof name, "%s.%s", class_id, inst);
    if (n < 0 || static_cast<size_t>(n) >= sizeof name) return -EINVAL;
  } else {
    int n = std::snprintf(name, sizeof name, "%s", class_id);
    if (n < 0 || static_cast<size_t>(n) >= sizeof name) return -EINVAL;
  }
  char board[PROPERTY_VALUE_MAX];
  property_get("ro.board.platform", board, "");
  return vphone_hw::load_module(vphone_hw::kModuleDir, board, name, class_id, module);
}

extern "C" int hw_get_module(const char* id, const hw_module_t** module) {
  return hw_get_module_by_class(id, nullptr, module);
}
