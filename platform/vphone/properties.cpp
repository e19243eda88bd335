// libcutils system properties for the virtual phone: each call asks the
// property service (see wire.h), which serves the profile's properties as
// they stand at that moment.
#include <cutils/properties.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "service_client.h"
#include "wire.h"

namespace {

// Requests are lines split at spaces, so a space in a key would move the start of the value and a
// newline would end the request early. Length is left to the callers to check.
bool valid_key(const char* key) {
  if (key == nullptr || key[0] == '\0') return false;
  for (const char* p = key; *p; ++p) {
    if (*p == ' ' || *p == '\n' || *p == '\r') return false;
  }
  return true;
}

}  // namespace

// `value` must have room for PROPERTY_VALUE_MAX bytes. The default is used for an invalid or
// overlong key, a failed request and an empty reply alike, since the service answers an unset
// property with an empty line.
extern "C" int property_get(const char* key, char* value, const char* default_value) {
  char reply[PROPERTY_VALUE_MAX] = "";
  int len = -1;
  if (valid_key(key)) {
    char request[256];
    // "get ", the newline and the terminator take 6 of the 256 bytes, so a key of more than 250
    // characters gets the default without a request.
    int n = std::snprintf(request, sizeof request, "get %s\n", key);
    if (n > 0 && static_cast<size_t>(n) < sizeof request) {
      len = vphone_client::request_line(vphone_wire::kPropertySocket, request, reply, sizeof reply);
    }
  }
  if (len <= 0) {
    if (default_value == nullptr) default_value = "";
    std::snprintf(value, PROPERTY_VALUE_MAX, "%s", default_value);
    return static_cast<int>(std::strlen(value));
  }
  // request_line returns at most sizeof reply - 1, so the text and its terminator fit in
  // PROPERTY_VALUE_MAX bytes.
  std::memcpy(value, reply, static_cast<size_t>(len) + 1);
  return len;
}

namespace {

struct ListCall {
  void (*propfn)(const char* key, const char* value, void* cookie);
  void* cookie;
};

// One "KEY VALUE" line of the service's list.
void list_line(const char* text, void* cookie) {
  const ListCall* call = static_cast<const ListCall*>(cookie);
  // Only the first space separates, so "a.b x y" gives key "a.b" and value "x y". A line with no
  // space, an empty key or an overlong key is skipped and the listing goes on.
  const char* space = std::strchr(text, ' ');
  if (space == nullptr || space == text || static_cast<size_t>(space - text) >= PROPERTY_KEY_MAX) return;
  char key[PROPERTY_KEY_MAX];
  std::memcpy(key, text, static_cast<size_t>(space - text));
  key[space - text] = '\0';
  char value[PROPERTY_VALUE_MAX];
  std::snprintf(value, sizeof value, "%s", space + 1);
  call->propfn(key, value, call->cookie);
}

}  // namespace

extern "C" int property_list(void (*propfn)(const char* key, const char* value, void* cookie), void* cookie) {
  if (propfn == nullptr) {
    errno = EINVAL;
    return -1;
  }
  // May live on the stack because request_lines makes all its callbacks before it returns. If the
  // service closes early, the result is -1 although some properties were already passed on.
  ListCall call{propfn, cookie};
  return vphone_client::request_lines(vphone_wire::kPropertySocket, "list\n", list_line, &call) < 0 ? -1 : 0;
}

extern "C" int property_set(const char* key, const char* value) {
  // The value comes last in the request, so it may contain spaces but not a newline.
  if (!valid_key(key) || value == nullptr || std::strchr(value, '\n') != nullptr ||
      std::strlen(value) >= PROPERTY_VALUE_MAX) {
    errno = EINVAL;
    return -1;
  }
  char request[PROPERTY_KEY_MAX * 4 + PROPERTY_VALUE_MAX + 8];
  int n = std::snprintf(request, sizeof request, "set %s %s\n", key, value);
  if (n < 0 || static_cast<size_t>(n) >= sizeof request) {
    errno = EINVAL;
    return -1;
  }
  char reply[128];
  if (vphone_client::request_line(vphone_wire::kPropertySocket, request, reply, sizeof reply) < 0) {
    return -1;
  }
  // Any answer but "ok" is reported as EPERM, while a failed request keeps the errno set by
  // request_line.
  if (std::strcmp(reply, "ok") != 0) {
    errno = EPERM;
    return -1;
  }
  return 0;
}
