// Our declaration of the platform's legacy WiFi library: the driver, the
// supplicant daemon and the connection to its control interface.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// 0 on success, -1 on failure.
int wifi_load_driver(void);
int wifi_unload_driver(void);
// 1 when the driver is loaded, else 0.
int is_wifi_driver_loaded(void);

// Starts / stops the supplicant daemon (p2p_supported: also its
// peer-to-peer interface). 0 on success, -1 on failure.
int wifi_start_supplicant(int p2p_supported);
int wifi_stop_supplicant(int p2p_supported);

// Opens the command and event connections to the supplicant's control
// interface: 0 on success, -1 on failure.
int wifi_connect_to_supplicant(void);
void wifi_close_supplicant_connection(void);

// Waits for the next event and copies it (without its "<N>" level) into
// buf, at most len - 1 bytes, terminated. Returns the number of bytes; when
// the connection is gone the event is a "CTRL-EVENT-TERMINATING" text.
int wifi_wait_for_event(char* buf, size_t len);

// Sends one command and copies its reply into reply (not terminated); on
// entry *reply_len is the buffer's size, on return the reply's length.
// 0 on success, -1 on failure (no connection, no reply in time).
int wifi_command(const char* command, char* reply, size_t* reply_len);

#ifdef __cplusplus
}
#endif
