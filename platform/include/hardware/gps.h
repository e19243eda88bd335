// Our declaration of the GPS hardware module's interface: the engine's
// requests and the callbacks it makes on threads it has its user create.
#pragma once

#include <hardware/hardware.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GPS_HARDWARE_MODULE_ID "gps"

// The most satellites one GpsSvStatus report holds.
#define GPS_MAX_SVS 32

typedef int64_t GpsUtcTime;

// Padding follows flags so that the doubles are aligned: latitude is at offset 8 where size_t has
// 4 bytes and at 16 where it has 8. The module must be built for the same width.
typedef struct {
  size_t size;
  uint16_t flags;
  double latitude;
  double longitude;
  double altitude;
  float speed;
  float bearing;
  float accuracy;
  GpsUtcTime timestamp;
} GpsLocation;

typedef struct {
  size_t size;
  uint16_t status;
} GpsStatus;

typedef struct {
  size_t size;
  int prn;
  float snr;        // signal-to-noise ratio, dB-Hz
  float elevation;  // degrees
  float azimuth;    // degrees
} GpsSvInfo;

// sv_list has its full 32 entries whatever num_svs says, so the masks stay at a fixed offset: with
// a 4-byte size_t, 8 + 32 * 20 = 648. Read only the first num_svs entries, and never more than
// GPS_MAX_SVS.
typedef struct {
  size_t size;
  int num_svs;  // entries of sv_list in use
  GpsSvInfo sv_list[GPS_MAX_SVS];
  uint32_t ephemeris_mask;
  uint32_t almanac_mask;
  uint32_t used_in_fix_mask;
} GpsSvStatus;

typedef void (*gps_location_callback)(GpsLocation* location);
typedef void (*gps_status_callback)(GpsStatus* status);
typedef void (*gps_sv_status_callback)(GpsSvStatus* sv_info);
typedef void (*gps_nmea_callback)(GpsUtcTime timestamp, const char* nmea, int length);
typedef void (*gps_set_capabilities)(uint32_t capabilities);
typedef void (*gps_acquire_wakelock)(void);
typedef void (*gps_release_wakelock)(void);
typedef void (*gps_request_utc_time)(void);
// start returns void, whereas pthread_create wants a function returning void*. An implementation
// therefore needs a small wrapper that calls start(arg) on the new thread, not a cast of start.
typedef pthread_t (*gps_create_thread)(const char* name, void (*start)(void*), void* arg);
typedef void (*gnss_set_system_info)(const void* info);
typedef void (*gnss_sv_status_callback)(const void* sv_info);

// The engine finds each callback by its offset, so new ones may only go at the end. size is to be
// set to sizeof(GpsCallbacks).
typedef struct {
  size_t size;
  gps_location_callback location_cb;
  gps_status_callback status_cb;
  gps_sv_status_callback sv_status_cb;
  gps_nmea_callback nmea_cb;
  gps_set_capabilities set_capabilities_cb;
  gps_acquire_wakelock acquire_wakelock_cb;
  gps_release_wakelock release_wakelock_cb;
  gps_create_thread create_thread_cb;
  gps_request_utc_time request_utc_time_cb;
  gnss_set_system_info set_system_info_cb;
  gnss_sv_status_callback gnss_sv_status_cb;
} GpsCallbacks;

// 0 on success, -1 on failure.
typedef struct {
  size_t size;
  int (*init)(GpsCallbacks* callbacks);
  int (*start)(void);
  int (*stop)(void);
  void (*cleanup)(void);
  int (*inject_time)(GpsUtcTime time, int64_t time_reference, int uncertainty);
  int (*inject_location)(double latitude, double longitude, float accuracy);
  void (*delete_aiding_data)(uint16_t flags);
  int (*set_position_mode)(uint32_t mode, uint32_t recurrence, uint32_t min_interval,
                           uint32_t preferred_accuracy, uint32_t preferred_time);
  const void* (*get_extension)(const char* name);
} GpsInterface;

// common must stay first, since open yields an hw_device_t pointer that is cast to this type.
struct gps_device_t {
  struct hw_device_t common;
  const GpsInterface* (*get_gps_interface)(struct gps_device_t* dev);
};

#ifdef __cplusplus
}
#endif
