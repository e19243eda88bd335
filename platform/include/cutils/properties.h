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

// Calls `propfn` with every property the service holds, in key order.
// Returns 0, or -1 when the service cannot be reached or its list is cut
// short (the calls made until then stand).
int property_list(void (*propfn)(const char* key, const char* value, void* cookie), void* cookie);

#ifdef __cplusplus
}
#endif
