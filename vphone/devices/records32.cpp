// The 32-bit records (see records32.h): conversions to and from the
// workstation's.
#include "records32.h"

#include <cstring>

namespace vphone {

namespace {

// Keeps bits 0 to 31 and drops the rest without an error: 0x100000005 becomes 5. The conversions
// use it wherever a native field is wider than the caller's.
uint32_t low32(uint64_t v) { return static_cast<uint32_t>(v); }

// Turns a caller's 32-bit address into the pointer type the native record wants. The value still
// names the caller's memory, so reach what it points at through the IoctlCall and do not
// dereference it here.
template <class T>
T* pointer(uint32_t address) {
  // Going through uintptr_t widens with zeros, so 0xFFFF0000 stays that address instead of being
  // sign-extended, and 0 becomes a null pointer.
  return reinterpret_cast<T*>(static_cast<uintptr_t>(address));
}

// The inverse of pointer() for any address that came from a 32-bit record. A pointer above 4 GiB
// would lose its upper half, so the pointers handed to write_arg have to be the caller's own.
uint32_t address32(const void* p) { return low32(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

InputEvent32 to_32bit(const input_event& e) {
  InputEvent32 r{};
  // A negative time survives the cut: -1 widens to all ones, and its low half, 0xFFFFFFFF, is -1
  // again to a program with a signed 32-bit time.
  r.sec = low32(static_cast<uint64_t>(e.time.tv_sec));
  r.usec = low32(static_cast<uint64_t>(e.time.tv_usec));
  r.type = e.type;
  r.code = e.code;
  r.value = e.value;
  return r;
}

FbFixScreeninfo32 to_32bit(const fb_fix_screeninfo& fix) {
  // The braces zero the record, which is what gives the reserved words a value, since nothing
  // below sets them.
  FbFixScreeninfo32 r{};
  std::memcpy(r.id, fix.id, sizeof r.id);
  r.smem_start = low32(fix.smem_start);
  r.smem_len = fix.smem_len;
  r.type = fix.type;
  r.type_aux = fix.type_aux;
  r.visual = fix.visual;
  r.xpanstep = fix.xpanstep;
  r.ypanstep = fix.ypanstep;
  r.ywrapstep = fix.ywrapstep;
  r.line_length = fix.line_length;
  r.mmio_start = low32(fix.mmio_start);
  r.mmio_len = fix.mmio_len;
  r.accel = fix.accel;
  r.capabilities = fix.capabilities;
  return r;
}

// Run this before choosing a handler, and use the same connection for read_arg and write_arg: its
// width decides both the number and the record layout. A 64-bit caller's number passes through
// untouched, even one equal to a 32-bit constant.
unsigned long adf_native_request(const BridgeConnection& connection, unsigned long request) {
  if (!connection.caller_32bit()) return request;
  switch (request) {
    case kAdfGetDeviceData32: return ADF_GET_DEVICE_DATA;
    case kAdfGetInterfaceData32: return ADF_GET_INTERFACE_DATA;
    case kAdfGetOverlayEngineData32: return ADF_GET_OVERLAY_ENGINE_DATA;
    // These numbers encode the native record sizes. Letting them through would make the handler
    // treat a request of the wrong size as valid, because read_arg and write_arg would still use
    // the 32-bit layout.
    case ADF_GET_DEVICE_DATA:
    case ADF_GET_INTERFACE_DATA:
    case ADF_GET_OVERLAY_ENGINE_DATA:
    case ADF_POST_CONFIG:
      return 0;
    default: return request;
  }
}

// Returns false when the caller's memory cannot be read; on the 32-bit path *out is then left as
// it was, because the record lands in a local first. Only the list addresses are converted, the
// lists themselves stay in the caller's memory.
bool read_arg(const BridgeConnection& connection, IoctlCall& call, adf_device_data* out) {
  if (!connection.caller_32bit()) return call.read_memory(call.arg(), out, sizeof *out);
  AdfDeviceData32 r;
  if (!call.read_memory(call.arg(), &r, sizeof r)) return false;
  *out = {};
  // The whole fixed-size array is copied, so a name that fills it without a terminator comes
  // through unchanged.
  std::memcpy(out->name, r.name, sizeof r.name);
  out->n_attachments = r.n_attachments;
  out->attachments = pointer<adf_attachment_config>(r.attachments);
  out->n_allowed_attachments = r.n_allowed_attachments;
  out->allowed_attachments = pointer<adf_attachment_config>(r.allowed_attachments);
  out->custom_data_size = r.custom_data_size;
  out->custom_data = pointer<void>(r.custom_data);
  return true;
}

// Goes back to the address read_arg used, so the reply overwrites the request. Fields the handler
// left alone return as they came: a list address of 0x10100 is widened by pointer() and narrowed
// by address32() to 0x10100.
bool write_arg(const BridgeConnection& connection, IoctlCall& call, const adf_device_data& in) {
  if (!connection.caller_32bit()) return call.write_memory(call.arg(), &in, sizeof in);
  AdfDeviceData32 r{};
  std::memcpy(r.name, in.name, sizeof r.name);
  // Counts are cut to 32 bits like addresses, so a count must stay below 2^32 to reach the caller
  // intact.
  r.n_attachments = low32(in.n_attachments);
  r.attachments = address32(in.attachments);
  r.n_allowed_attachments = low32(in.n_allowed_attachments);
  r.allowed_attachments = address32(in.allowed_attachments);
  r.custom_data_size = low32(in.custom_data_size);
  r.custom_data = address32(in.custom_data);
  return call.write_memory(call.arg(), &r, sizeof r);
}

bool read_arg(const BridgeConnection& connection, IoctlCall& call, adf_interface_data* out) {
  if (!connection.caller_32bit()) return call.read_memory(call.arg(), out, sizeof *out);
  AdfInterfaceData32 r;
  if (!call.read_memory(call.arg(), &r, sizeof r)) return false;
  *out = {};
  std::memcpy(out->name, r.name, sizeof r.name);
  out->type = r.type;
  out->id = r.id;
  out->flags = r.flags;
  out->dpms_state = r.dpms_state;
  out->hotplug_detect = r.hotplug_detect;
  out->width_mm = r.width_mm;
  out->height_mm = r.height_mm;
  // The mode structure is embedded whole in both layouts, so one assignment copies it; only the
  // counts and pointers after it need converting.
  out->current_mode = r.current_mode;
  out->n_available_modes = r.n_available_modes;
  out->available_modes = pointer<drm_mode_modeinfo>(r.available_modes);
  out->custom_data_size = r.custom_data_size;
  out->custom_data = pointer<void>(r.custom_data);
  return true;
}

// The reply is built in full before the single write. With the 32-byte name first, current_mode
// starts at byte 52 and n_available_modes at byte 120, which a 32-bit caller relies on.
bool write_arg(const BridgeConnection& connection, IoctlCall& call, const adf_interface_data& in) {
  if (!connection.caller_32bit()) return call.write_memory(call.arg(), &in, sizeof in);
  AdfInterfaceData32 r{};
  std::memcpy(r.name, in.name, sizeof r.name);
  r.type = in.type;
  r.id = in.id;
  r.flags = in.flags;
  r.dpms_state = in.dpms_state;
  r.hotplug_detect = in.hotplug_detect;
  r.width_mm = in.width_mm;
  r.height_mm = in.height_mm;
  r.current_mode = in.current_mode;
  r.n_available_modes = low32(in.n_available_modes);
  r.available_modes = address32(in.available_modes);
  r.custom_data_size = low32(in.custom_data_size);
  r.custom_data = address32(in.custom_data);
  return call.write_memory(call.arg(), &r, sizeof r);
}

// Same scheme as the other two readers: the count sits at byte 32 and the format list's address at
// byte 36 of the 48-byte record.
bool read_arg(const BridgeConnection& connection, IoctlCall& call, adf_overlay_engine_data* out) {
  if (!connection.caller_32bit()) return call.read_memory(call.arg(), out, sizeof *out);
  AdfOverlayEngineData32 r;
  if (!call.read_memory(call.arg(), &r, sizeof r)) return false;
  *out = {};
  std::memcpy(out->name, r.name, sizeof r.name);
  out->n_supported_formats = r.n_supported_formats;
  out->supported_formats = pointer<__u32>(r.supported_formats);
  out->custom_data_size = r.custom_data_size;
  out->custom_data = pointer<void>(r.custom_data);
  return true;
}

// The result is that of the write alone, so false means the caller's memory did not take the
// record.
bool write_arg(const BridgeConnection& connection, IoctlCall& call, const adf_overlay_engine_data& in) {
  if (!connection.caller_32bit()) return call.write_memory(call.arg(), &in, sizeof in);
  AdfOverlayEngineData32 r{};
  std::memcpy(r.name, in.name, sizeof r.name);
  r.n_supported_formats = low32(in.n_supported_formats);
  r.supported_formats = address32(in.supported_formats);
  r.custom_data_size = low32(in.custom_data_size);
  r.custom_data = address32(in.custom_data);
  return call.write_memory(call.arg(), &r, sizeof r);
}

}  // namespace vphone
