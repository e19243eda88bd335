// Our declaration of the Bluetooth hardware module's interface: the
// adapter requests, the callbacks the stack makes on its own threads, and
// the OS call-outs it asks of its user.
#pragma once

#include <hardware/hardware.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The id given to hw_get_module, which builds file names from it: on a board called x it looks for
// bluetooth.x.so first, then bluetooth.default.so.
#define BT_HARDWARE_MODULE_ID "bluetooth"
#define BT_STACK_MODULE_ID "bluetooth"

// Numbered by position from 0 to 11, so BT_STATUS_BUSY is 4. The requests return these as plain
// int, with no type check between caller and module, and a value added anywhere but at the end
// renumbers those after it.
typedef enum {
  BT_STATUS_SUCCESS,
  BT_STATUS_FAIL,
  BT_STATUS_NOT_READY,
  BT_STATUS_NOMEM,
  BT_STATUS_BUSY,
  BT_STATUS_DONE,
  BT_STATUS_UNSUPPORTED,
  BT_STATUS_PARM_INVALID,
  BT_STATUS_UNHANDLED,
  BT_STATUS_AUTH_FAILURE,
  BT_STATUS_RMT_DEV_DOWN,
  BT_STATUS_AUTH_REJECTED,
} bt_status_t;

typedef enum { BT_STATE_OFF, BT_STATE_ON } bt_state_t;

typedef struct {
  uint8_t address[6];
} bt_bdaddr_t;

// Counts up from 1, which puts BT_PROPERTY_ADAPTER_SCAN_MODE at 7 and
// BT_PROPERTY_LOCAL_LE_FEATURES at 13; the last value then jumps to 0xFF.
typedef enum {
  BT_PROPERTY_BDNAME = 0x1,         // val: the name's bytes, not terminated
  BT_PROPERTY_BDADDR,               // val: bt_bdaddr_t
  BT_PROPERTY_UUIDS,
  BT_PROPERTY_CLASS_OF_DEVICE,
  BT_PROPERTY_TYPE_OF_DEVICE,
  BT_PROPERTY_SERVICE_RECORD,
  BT_PROPERTY_ADAPTER_SCAN_MODE,    // val: bt_scan_mode_t
  BT_PROPERTY_ADAPTER_BONDED_DEVICES,
  BT_PROPERTY_ADAPTER_DISCOVERY_TIMEOUT,
  BT_PROPERTY_REMOTE_FRIENDLY_NAME,
  BT_PROPERTY_REMOTE_RSSI,
  BT_PROPERTY_REMOTE_VERSION_INFO,
  BT_PROPERTY_LOCAL_LE_FEATURES,
  BT_PROPERTY_REMOTE_DEVICE_TIMESTAMP = 0xFF,
} bt_property_type_t;

// type decides how val is to be cast, and len is its size in bytes. A name carries no terminator,
// so copy len bytes and add one; strlen on val could run past the end.
typedef struct {
  bt_property_type_t type;
  int len;
  void* val;
} bt_property_t;

typedef enum {
  BT_SCAN_MODE_NONE,
  BT_SCAN_MODE_CONNECTABLE,
  BT_SCAN_MODE_CONNECTABLE_DISCOVERABLE,
} bt_scan_mode_t;

typedef enum { BT_DISCOVERY_STOPPED, BT_DISCOVERY_STARTED } bt_discovery_state_t;

typedef enum { ASSOCIATE_JVM, DISASSOCIATE_JVM } bt_cb_thread_evt;

typedef void (*adapter_state_changed_callback)(bt_state_t state);
typedef void (*adapter_properties_callback)(bt_status_t status, int num_properties,
                                            bt_property_t* properties);
typedef void (*remote_device_properties_callback)(bt_status_t status, bt_bdaddr_t* bd_addr,
                                                  int num_properties, bt_property_t* properties);
typedef void (*device_found_callback)(int num_properties, bt_property_t* properties);
typedef void (*discovery_state_changed_callback)(bt_discovery_state_t state);
typedef void (*callback_thread_event)(bt_cb_thread_evt evt);
// Callbacks of pairing, connections and test modes; this program gives
// none of them, so their arguments are left opaque here.
typedef void (*bt_unused_callback)(void);

// The stack finds each callback by its offset, so the order is fixed and the unused ones must keep
// their slots: with 4-byte pointers, thread_evt_cb sits at offset 40, after size and nine
// callbacks. size is to be set to sizeof(bt_callbacks_t). No callback typed here takes a context
// pointer, so handlers have to reach their state through globals or statics.
typedef struct {
  size_t size;
  adapter_state_changed_callback adapter_state_changed_cb;
  adapter_properties_callback adapter_properties_cb;
  remote_device_properties_callback remote_device_properties_cb;
  device_found_callback device_found_cb;
  discovery_state_changed_callback discovery_state_changed_cb;
  bt_unused_callback pin_request_cb;
  bt_unused_callback ssp_request_cb;
  bt_unused_callback bond_state_changed_cb;
  bt_unused_callback acl_state_changed_cb;
  // Lets the user attach the stack's callback thread to a Java VM, and detach it again before that
  // thread ends.
  callback_thread_event thread_evt_cb;
  bt_unused_callback dut_mode_recv_cb;
  bt_unused_callback le_test_mode_cb;
  bt_unused_callback energy_info_cb;
} bt_callbacks_t;

// data is the pointer handed to set_wake_alarm together with cb; whoever implements the alarm must
// pass it back unchanged.
typedef void (*alarm_cb)(void* data);
typedef bool (*set_wake_alarm_callout)(uint64_t delay_millis, bool should_wake, alarm_cb cb,
                                       void* data);
typedef int (*acquire_wake_lock_callout)(const char* lock_name);
typedef int (*release_wake_lock_callout)(const char* lock_name);

typedef struct {
  size_t size;
  set_wake_alarm_callout set_wake_alarm;
  acquire_wake_lock_callout acquire_wake_lock;
  release_wake_lock_callout release_wake_lock;
} bt_os_callouts_t;

// Requests answer a bt_status_t; their outcome comes later through the
// callbacks.
typedef struct {
  size_t size;
  int (*init)(bt_callbacks_t* callbacks);
  int (*enable)(bool guest_mode);
  int (*disable)(void);
  void (*cleanup)(void);
  // The int tells only whether the request was accepted. The values arrive in
  // adapter_properties_cb, or in remote_device_properties_cb for the remote property requests
  // below.
  int (*get_adapter_properties)(void);
  int (*get_adapter_property)(bt_property_type_t type);
  int (*set_adapter_property)(const bt_property_t* property);
  int (*get_remote_device_properties)(bt_bdaddr_t* remote_addr);
  int (*get_remote_device_property)(bt_bdaddr_t* remote_addr, bt_property_type_t type);
  int (*set_remote_device_property)(bt_bdaddr_t* remote_addr, const bt_property_t* property);
  int (*get_remote_service_record)(bt_bdaddr_t* remote_addr, void* uuid);
  int (*get_remote_services)(bt_bdaddr_t* remote_addr);
  int (*start_discovery)(void);
  int (*cancel_discovery)(void);
  int (*create_bond)(const bt_bdaddr_t* bd_addr, int transport);
  int (*create_bond_out_of_band)(const bt_bdaddr_t* bd_addr, int transport, const void* oob_data);
  int (*remove_bond)(const bt_bdaddr_t* bd_addr);
  int (*cancel_bond)(const bt_bdaddr_t* bd_addr);
  int (*get_connection_state)(const bt_bdaddr_t* bd_addr);
  int (*pin_reply)(const bt_bdaddr_t* bd_addr, uint8_t accept, uint8_t pin_len, void* pin_code);
  int (*ssp_reply)(const bt_bdaddr_t* bd_addr, int variant, uint8_t accept, uint32_t passkey);
  // Untyped because each profile has its own function table; the caller casts the result to the
  // one that belongs to profile_id.
  const void* (*get_profile_interface)(const char* profile_id);
  int (*dut_mode_configure)(uint8_t enable);
  int (*dut_mode_send)(uint16_t opcode, uint8_t* buf, uint8_t len);
  int (*le_test_mode)(uint16_t opcode, uint8_t* buf, uint8_t len);
  int (*config_hci_snoop_log)(uint8_t enable);
  int (*set_os_callouts)(bt_os_callouts_t* callouts);
  int (*read_energy_info)(void);
  void (*dump)(int fd, const char** arguments);
  int (*config_clear)(void);
} bt_interface_t;

// common must stay first: the module's open stores an hw_device_t pointer, which the caller casts
// to this type to reach get_bluetooth_interface.
typedef struct bluetooth_device_t {
  struct hw_device_t common;
  const bt_interface_t* (*get_bluetooth_interface)(void);
} bluetooth_device_t;

typedef bluetooth_device_t bluetooth_module_t;

#ifdef __cplusplus
}
#endif
