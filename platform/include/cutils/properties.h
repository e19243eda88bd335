// System properties (libcutils).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define PROPERTY_KEY_MAX 32
#define PROPERTY_VALUE_MAX 92

// Copies the value of `key` into `value` (at most PROPERTY_VALUE_MAX bytes
// with its terminator). When the property is unset or empty, copies
// `default_value` instead (or the empty text when it is null). Returns the
// length of the text copied.
int property_get(const char* key, char* value, const char* default_value);

// Asks the property service to set `key`. Returns 0 or a negative number.
int property_set(const char* key, const char* value);

#ifdef __cplusplus
}
#endif
