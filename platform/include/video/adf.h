/*
 * The Android kernel's Atomic Display Framework (ADF) user interface: the
 * records and ioctls of the ADF device, interface and overlay-engine
 * nodes, declared here from the kernel ABI (Linux on Android only, hence
 * not among the Linux uapi headers a workstation has).
 *
 * Layouts follow the kernel's: size_t and pointer fields are the caller's
 * own width, so the ioctl numbers (which carry the record size) differ
 * between a 32-bit and a 64-bit process, as they do with the kernel.
 * Lists are read in two steps: a first call with every count 0 returns
 * the counts, a second call with lists of those sizes fills them.
 */
#ifndef FT_PLATFORM_VIDEO_ADF_H
#define FT_PLATFORM_VIDEO_ADF_H

#include <linux/ioctl.h>
#include <linux/types.h>
#include <stddef.h>

#define ADF_NAME_LEN 32
#define ADF_MAX_CUSTOM_DATA_SIZE 4096

/* A display mode, as the kernel's DRM mode record. */
#define ADF_DISPLAY_MODE_LEN 32
struct drm_mode_modeinfo {
  __u32 clock;
  __u16 hdisplay;
  __u16 hsync_start;
  __u16 hsync_end;
  __u16 htotal;
  __u16 hskew;
  __u16 vdisplay;
  __u16 vsync_start;
  __u16 vsync_end;
  __u16 vtotal;
  __u16 vscan;
  __u32 vrefresh;
  __u32 flags;
  __u32 type;
  char name[ADF_DISPLAY_MODE_LEN];
};

enum adf_interface_type {
  ADF_INTF_DSI = 0,
  ADF_INTF_eDP = 1,
  ADF_INTF_DPI = 2,
  ADF_INTF_VGA = 3,
  ADF_INTF_DVI = 4,
  ADF_INTF_HDMI = 5,
  ADF_INTF_MEMORY = 6,
  ADF_INTF_TYPE_DEVICE_CUSTOM = 128,
  ADF_INTF_TYPE_MAX = (~(__u32)0),
};

#define ADF_INTF_FLAG_PRIMARY (1 << 0)
#define ADF_INTF_FLAG_EXTERNAL (1 << 1)

enum adf_event_type {
  ADF_EVENT_VSYNC = 0,
  ADF_EVENT_HOTPLUG = 1,
  ADF_EVENT_DEVICE_CUSTOM = 128,
  ADF_EVENT_TYPE_MAX = 255,
};

struct adf_set_event {
  __u8 type;
  __u8 enabled;
};

struct adf_event {
  __u8 type;
  __u32 length;
};

struct adf_vsync_event {
  struct adf_event base;
  __aligned_u64 timestamp;
};

struct adf_hotplug_event {
  struct adf_event base;
  __u8 connected;
};

#define ADF_MAX_PLANES 4

/* One buffer of a post: 72 bytes. */
struct adf_buffer_config {
  __u32 overlay_engine;
  __u32 w;
  __u32 h;
  __u32 format;
  __s32 fd[ADF_MAX_PLANES];
  __u32 offset[ADF_MAX_PLANES];
  __u32 pitch[ADF_MAX_PLANES];
  __u8 n_planes;
  __s32 acquire_fence;
};
#define ADF_MAX_BUFFERS (4096 / sizeof(struct adf_buffer_config))

struct adf_post_config {
  size_t n_interfaces;
  __u32 *interfaces;
  size_t n_bufs;
  struct adf_buffer_config *bufs;
  size_t custom_data_size;
  void *custom_data;
  __s32 complete_fence;
};
#define ADF_MAX_INTERFACES (4096 / sizeof(__u32))

/* ADF_SIMPLE_BUFFER_ALLOC on an interface: 20 bytes. */
struct adf_simple_buffer_alloc {
  __u16 w;
  __u16 h;
  __u32 format;
  __s32 fd;
  __u32 offset;
  __u32 pitch;
};

/* ADF_SIMPLE_POST_CONFIG on an interface: 76 bytes. */
struct adf_simple_post_config {
  struct adf_buffer_config buf;
  __s32 complete_fence;
};

struct adf_attachment_config {
  __u32 overlay_engine;
  __u32 interface;
};

struct adf_device_data {
  char name[ADF_NAME_LEN];
  size_t n_attachments;
  struct adf_attachment_config *attachments;
  size_t n_allowed_attachments;
  struct adf_attachment_config *allowed_attachments;
  size_t custom_data_size;
  void *custom_data;
};
#define ADF_MAX_ATTACHMENTS (4096 / sizeof(struct adf_attachment_config))

struct adf_interface_data {
  char name[ADF_NAME_LEN];
  __u32 type;
  __u32 id;
  __u32 flags;
  __u8 dpms_state;
  __u8 hotplug_detect;
  __u16 width_mm;
  __u16 height_mm;
  struct drm_mode_modeinfo current_mode;
  size_t n_available_modes;
  struct drm_mode_modeinfo *available_modes;
  size_t custom_data_size;
  void *custom_data;
};
#define ADF_MAX_MODES (4096 / sizeof(struct drm_mode_modeinfo))

struct adf_overlay_engine_data {
  char name[ADF_NAME_LEN];
  size_t n_supported_formats;
  __u32 *supported_formats;
  size_t custom_data_size;
  void *custom_data;
};
#define ADF_MAX_SUPPORTED_FORMATS (4096 / sizeof(__u32))

/* Display power states taken by ADF_BLANK (by value). */
#define ADF_DPMS_ON 0
#define ADF_DPMS_OFF 3

#define ADF_IOCTL_TYPE 'D'
#define ADF_IOCTL_NR_CUSTOM 128

#define ADF_SET_EVENT _IOW(ADF_IOCTL_TYPE, 0, struct adf_set_event)
#define ADF_BLANK _IOW(ADF_IOCTL_TYPE, 1, __u8)
#define ADF_POST_CONFIG _IOW(ADF_IOCTL_TYPE, 2, struct adf_post_config)
#define ADF_SET_MODE _IOW(ADF_IOCTL_TYPE, 3, struct drm_mode_modeinfo)
#define ADF_GET_DEVICE_DATA _IOR(ADF_IOCTL_TYPE, 4, struct adf_device_data)
#define ADF_GET_INTERFACE_DATA _IOR(ADF_IOCTL_TYPE, 5, struct adf_interface_data)
#define ADF_GET_OVERLAY_ENGINE_DATA _IOR(ADF_IOCTL_TYPE, 6, struct adf_overlay_engine_data)
#define ADF_SIMPLE_POST_CONFIG _IOW(ADF_IOCTL_TYPE, 7, struct adf_simple_post_config)
#define ADF_SIMPLE_BUFFER_ALLOC _IOW(ADF_IOCTL_TYPE, 8, struct adf_simple_buffer_alloc)
#define ADF_ATTACH _IOW(ADF_IOCTL_TYPE, 9, struct adf_attachment_config)
#define ADF_DETACH _IOW(ADF_IOCTL_TYPE, 10, struct adf_attachment_config)

#endif /* FT_PLATFORM_VIDEO_ADF_H */
