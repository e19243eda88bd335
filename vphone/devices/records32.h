// The records a 32-bit program (the phone's own processor) passes in the
// reads and ioctls whose layout depends on the width of long, size_t,
// pointers and timeval: input events, the framebuffer's fixed screen
// information and ADF's data records. A kernel serves such a process in
// these layouts (its compat handlers); the models do the same for a
// connection whose caller is 32-bit (BridgeConnection::caller_32bit), and
// keep working on the workstation's records inside.
#pragma once

#include <linux/fb.h>
#include <linux/input.h>
#include <video/adf.h>

#include <cstdint>

#include "bridge.h"

namespace vphone {

// struct input_event with a 32-bit timeval: 16 bytes.
struct InputEvent32 {
  uint32_t sec;
  uint32_t usec;
  uint16_t type;
  uint16_t code;
  int32_t value;
};
static_assert(sizeof(InputEvent32) == 16);

InputEvent32 to_32bit(const input_event& e);

// struct fb_fix_screeninfo with 32-bit smem_start and mmio_start: 68 bytes.
struct FbFixScreeninfo32 {
  char id[16];
  uint32_t smem_start;
  uint32_t smem_len;
  uint32_t type;
  uint32_t type_aux;
  uint32_t visual;
  uint16_t xpanstep;
  uint16_t ypanstep;
  uint16_t ywrapstep;
  uint32_t line_length;
  uint32_t mmio_start;
  uint32_t mmio_len;
  uint32_t accel;
  uint16_t capabilities;
  uint16_t reserved[2];
};
static_assert(sizeof(FbFixScreeninfo32) == 68);

FbFixScreeninfo32 to_32bit(const fb_fix_screeninfo& fix);

// ADF's data records with 32-bit size_t and pointers.
struct AdfDeviceData32 {
  char name[ADF_NAME_LEN];
  uint32_t n_attachments;
  uint32_t attachments;
  uint32_t n_allowed_attachments;
  uint32_t allowed_attachments;
  uint32_t custom_data_size;
  uint32_t custom_data;
};
static_assert(sizeof(AdfDeviceData32) == 56);

struct AdfInterfaceData32 {
  char name[ADF_NAME_LEN];
  uint32_t type;
  uint32_t id;
  uint32_t flags;
  uint8_t dpms_state;
  uint8_t hotplug_detect;
  uint16_t width_mm;
  uint16_t height_mm;
  drm_mode_modeinfo current_mode;
  uint32_t n_available_modes;
  uint32_t available_modes;
  uint32_t custom_data_size;
  uint32_t custom_data;
};
static_assert(sizeof(AdfInterfaceData32) == 136);

struct AdfOverlayEngineData32 {
  char name[ADF_NAME_LEN];
  uint32_t n_supported_formats;
  uint32_t supported_formats;
  uint32_t custom_data_size;
  uint32_t custom_data;
};
static_assert(sizeof(AdfOverlayEngineData32) == 48);

// The request numbers a 32-bit caller uses for those records (the size is
// part of the number).
inline constexpr unsigned long kAdfGetDeviceData32 = _IOR(ADF_IOCTL_TYPE, 4, AdfDeviceData32);
inline constexpr unsigned long kAdfGetInterfaceData32 = _IOR(ADF_IOCTL_TYPE, 5, AdfInterfaceData32);
inline constexpr unsigned long kAdfGetOverlayEngineData32 = _IOR(ADF_IOCTL_TYPE, 6, AdfOverlayEngineData32);

// The caller's ADF request as the workstation's number: a 32-bit caller's
// data requests become the native ones, and the native numbers of those
// (which a 32-bit caller cannot mean) become 0, an unknown request.
unsigned long adf_native_request(const BridgeConnection& connection, unsigned long request);

// Reads and writes the ioctl's argument record in the caller's layout.
bool read_arg(const BridgeConnection& connection, IoctlCall& call, adf_device_data* out);
bool write_arg(const BridgeConnection& connection, IoctlCall& call, const adf_device_data& in);
bool read_arg(const BridgeConnection& connection, IoctlCall& call, adf_interface_data* out);
bool write_arg(const BridgeConnection& connection, IoctlCall& call, const adf_interface_data& in);
bool read_arg(const BridgeConnection& connection, IoctlCall& call, adf_overlay_engine_data* out);
bool write_arg(const BridgeConnection& connection, IoctlCall& call, const adf_overlay_engine_data& in);

}  // namespace vphone
