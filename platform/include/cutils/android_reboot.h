// Restart and power-off (libcutils).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define ANDROID_RB_RESTART 0xDEAD0001
#define ANDROID_RB_POWEROFF 0xDEAD0002
#define ANDROID_RB_RESTART2 0xDEAD0003

#define ANDROID_RB_FLAG_NO_SYNC 0x1
#define ANDROID_RB_FLAG_NO_REMOUNT_RO 0x2

// Restarts (ANDROID_RB_RESTART, or ANDROID_RB_RESTART2 with the reason
// `arg`, "recovery" for the recovery system) or powers off the phone.
// Does not return when it succeeds; returns -1 with errno set otherwise.
int android_reboot(int cmd, int flags, const char* arg);

#ifdef __cplusplus
}
#endif
