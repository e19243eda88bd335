// Network interface control for the virtual phone. The sandbox has no
// wireless interface of its own, so taking one up or down is asked of the
// WiFi chip's service (wire.h), which keeps the interface's state.
#include <netutils/ifc.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "service_client.h"
#include "wire.h"

namespace {

bool ifc_open = false;

int ifc_request(const char* verb, const char* name) {
  if (name == nullptr || name[0] == '\0' || std::strlen(name) > 15 ||
      std::strpbrk(name, " \n/") != nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (!ifc_open) {
    errno = EBADF;
    return -1;
  }
  char request[64];
  std::snprintf(request, sizeof request, "ifc %s %s\n", verb, name);
  char reply[64];
  if (vphone_client::request_line(vphone_wire::kWlanSocket, request, reply, sizeof reply) < 0) {
    errno = ENODEV;
    return -1;
  }
  if (std::strcmp(reply, "ok") == 0) return 0;
  errno = ENODEV;
  return -1;
}

}  // namespace

extern "C" int ifc_init(void) {
  ifc_open = true;
  return 0;
}

extern "C" void ifc_close(void) { ifc_open = false; }

extern "C" int ifc_up(const char* name) { return ifc_request("up", name); }

extern "C" int ifc_down(const char* name) { return ifc_request("down", name); }
