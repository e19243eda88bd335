// Hardware modules (libhardware): the module and device records every
// module shares, and the loader call that finds a module by its id.
// Declared here for the workstation build; on the phone the platform's
// libhardware provides the loader, and its modules use the same layout.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MAKE_TAG_CONSTANT(A, B, C, D) \
  (((A) << 24) | ((B) << 16) | ((C) << 8) | (D))

#define HARDWARE_MODULE_TAG MAKE_TAG_CONSTANT('H', 'W', 'M', 'T')
#define HARDWARE_DEVICE_TAG MAKE_TAG_CONSTANT('H', 'W', 'D', 'T')

#define HARDWARE_MAKE_API_VERSION(maj, min) \
  ((((maj) & 0xff) << 8) | ((min) & 0xff))
#define HARDWARE_MAKE_API_VERSION_2(maj, min, hdr) \
  ((((maj) & 0xff) << 24) | (((min) & 0xff) << 16) | ((hdr) & 0xffff))
#define HARDWARE_HAL_API_VERSION HARDWARE_MAKE_API_VERSION(1, 0)
#define HARDWARE_MODULE_API_VERSION(maj, min) HARDWARE_MAKE_API_VERSION(maj, min)
#define HARDWARE_DEVICE_API_VERSION(maj, min) HARDWARE_MAKE_API_VERSION(maj, min)
#define HARDWARE_DEVICE_API_VERSION_2(maj, min, hdr) HARDWARE_MAKE_API_VERSION_2(maj, min, hdr)

struct hw_module_t;
struct hw_module_methods_t;
struct hw_device_t;

// What every module exports under the name HAL_MODULE_INFO_SYM. A module's
// own record starts with this one.
typedef struct hw_module_t {
  uint32_t tag;                 // HARDWARE_MODULE_TAG
  uint16_t module_api_version;
  uint16_t hal_api_version;     // HARDWARE_HAL_API_VERSION
  const char* id;               // the id the module is loaded by
  const char* name;
  const char* author;
  struct hw_module_methods_t* methods;
  void* dso;                    // set by the loader: the dlopen handle
#ifdef __LP64__
  uint64_t reserved[32 - 7];
#else
  uint32_t reserved[32 - 7];
#endif
} hw_module_t;

typedef struct hw_module_methods_t {
  // Opens the module's device `id`; on success stores it in *device and
  // returns 0, else a negative error number.
  int (*open)(const struct hw_module_t* module, const char* id, struct hw_device_t** device);
} hw_module_methods_t;

// What every device starts with.
typedef struct hw_device_t {
  uint32_t tag;                 // HARDWARE_DEVICE_TAG
  uint32_t version;
  struct hw_module_t* module;
#ifdef __LP64__
  uint64_t reserved[12];
#else
  uint32_t reserved[12];
#endif
  int (*close)(struct hw_device_t* device);
} hw_device_t;

#define HAL_MODULE_INFO_SYM HMI
#define HAL_MODULE_INFO_SYM_AS_STR "HMI"

// Loads the module `id` from the platform's module directory: first the
// board's own build ("<id>.<ro.board.platform>.so"), then the generic one
// ("<id>.default.so"). On success stores the module's info record in
// *module and returns 0; -ENOENT when no file is there, -EINVAL when the
// file does not load, lacks the info symbol or names another id.
int hw_get_module(const char* id, const struct hw_module_t** module);

// As hw_get_module, for the module "<class_id>.<inst>" (or `class_id`
// alone when `inst` is null).
int hw_get_module_by_class(const char* class_id, const char* inst,
                           const struct hw_module_t** module);

#ifdef __cplusplus
}
#endif
