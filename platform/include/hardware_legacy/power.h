// Our declaration of the platform's wake-lock calls.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

enum {
  PARTIAL_WAKE_LOCK = 1,  // the CPU stays on
  FULL_WAKE_LOCK = 2,     // the CPU and the screen stay on
};

// Take / release the wake lock `id`: 0 (or the bytes written) on success,
// a negative number on failure.
int acquire_wake_lock(int lock, const char* id);
int release_wake_lock(const char* id);

#ifdef __cplusplus
}
#endif
