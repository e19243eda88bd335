// Our declaration of the platform's network interface control.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// ifc_init opens the control channel the other calls use; ifc_close ends
// it. Each returns 0 on success, -1 (errno set) on failure.
int ifc_init(void);
void ifc_close(void);
int ifc_up(const char* name);
int ifc_down(const char* name);

#ifdef __cplusplus
}
#endif
