// Local sockets (libcutils).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define ANDROID_SOCKET_NAMESPACE_ABSTRACT 0
#define ANDROID_SOCKET_NAMESPACE_RESERVED 1
#define ANDROID_SOCKET_NAMESPACE_FILESYSTEM 2

// Connects a Unix-domain socket of `type` to `name` in the given namespace.
// Returns the connected descriptor, or -1 with errno set.
int socket_local_client(const char* name, int namespace_id, int type);

#ifdef __cplusplus
}
#endif
