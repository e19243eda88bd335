/* A module for the loader's unit test: its info record carries the id and
 * name it is built with, or no info record at all without MODULE_ID. */
#include <hardware/hardware.h>

#ifdef MODULE_ID
static struct hw_module_methods_t methods = {0};

__attribute__((visibility("default"))) struct hw_module_t HAL_MODULE_INFO_SYM = {
    .tag = HARDWARE_MODULE_TAG,
    .module_api_version = HARDWARE_MODULE_API_VERSION(1, 0),
    .hal_api_version = HARDWARE_HAL_API_VERSION,
    .id = MODULE_ID,
    .name = MODULE_NAME,
    .author = "vphone",
    .methods = &methods,
};
#else
__attribute__((visibility("default"))) int not_a_module = 1;
#endif
