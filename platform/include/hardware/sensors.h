// The sensors hardware module (module id "sensors"): its module record,
// the poll device it opens, the sensor list and the sample record.
// Declared here for the workstation build; on the phone the platform's
// module is built against the same layout, so every field keeps its place.
#pragma once

#include <stdint.h>

#include "hardware/hardware.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SENSORS_HARDWARE_MODULE_ID "sensors"
#define SENSORS_HARDWARE_POLL "poll"

#define SENSORS_MODULE_API_VERSION_0_1 HARDWARE_MODULE_API_VERSION(0, 1)
#define SENSORS_DEVICE_API_VERSION_1_0 HARDWARE_DEVICE_API_VERSION_2(1, 0, 0)

// Sensor type numbers.
#define SENSOR_TYPE_META_DATA 0
#define SENSOR_TYPE_ACCELEROMETER 1
#define SENSOR_TYPE_MAGNETIC_FIELD 2
#define SENSOR_TYPE_ORIENTATION 3
#define SENSOR_TYPE_GYROSCOPE 4
#define SENSOR_TYPE_LIGHT 5
#define SENSOR_TYPE_PRESSURE 6
#define SENSOR_TYPE_TEMPERATURE 7
#define SENSOR_TYPE_PROXIMITY 8
#define SENSOR_TYPE_GRAVITY 9
#define SENSOR_TYPE_LINEAR_ACCELERATION 10
#define SENSOR_TYPE_ROTATION_VECTOR 11
#define SENSOR_TYPE_RELATIVE_HUMIDITY 12
#define SENSOR_TYPE_AMBIENT_TEMPERATURE 13

#define SENSOR_STATUS_NO_CONTACT -1
#define SENSOR_STATUS_UNRELIABLE 0
#define SENSOR_STATUS_ACCURACY_LOW 1
#define SENSOR_STATUS_ACCURACY_MEDIUM 2
#define SENSOR_STATUS_ACCURACY_HIGH 3

typedef struct {
  union {
    float v[3];
    struct {
      float x;
      float y;
      float z;
    };
    struct {
      float azimuth;
      float pitch;
      float roll;
    };
  };
  int8_t status;
  uint8_t reserved[3];
} sensors_vec_t;

typedef struct {
  union {
    float uncalib[3];
    struct {
      float x_uncalib;
      float y_uncalib;
      float z_uncalib;
    };
  };
  union {
    float bias[3];
    struct {
      float x_bias;
      float y_bias;
      float z_bias;
    };
  };
} uncalibrated_event_t;

typedef struct meta_data_event {
  int32_t what;
  int32_t sensor;
} meta_data_event_t;

// One sample, as poll delivers it: 104 bytes on every target.
typedef struct sensors_event_t {
  int32_t version;    // sizeof(struct sensors_event_t)
  int32_t sensor;     // the sensor's handle
  int32_t type;       // the sensor's type number
  int32_t reserved0;
  int64_t timestamp;  // nanoseconds
  union {
    union {
      float data[16];
      sensors_vec_t acceleration;
      sensors_vec_t magnetic;
      sensors_vec_t orientation;
      sensors_vec_t gyro;
      float temperature;
      float distance;
      float light;
      float pressure;
      float relative_humidity;
      uncalibrated_event_t uncalibrated_gyro;
      uncalibrated_event_t uncalibrated_magnetic;
      meta_data_event_t meta_data;
    };
    union {
      uint64_t data[8];
      uint64_t step_counter;
    } u64;
  };
  uint32_t flags;
  uint32_t reserved1[3];
} sensors_event_t;

#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
#ifdef __cplusplus
static_assert(sizeof(sensors_event_t) == 104, "a sample record is 104 bytes on the phone");
#else
_Static_assert(sizeof(sensors_event_t) == 104, "a sample record is 104 bytes on the phone");
#endif
#endif

// One entry of the module's sensor list.
struct sensor_t {
  const char* name;
  const char* vendor;
  int version;
  int handle;          // passed to activate and setDelay
  int type;            // SENSOR_TYPE_*
  float maxRange;
  float resolution;
  float power;         // mA
  int32_t minDelay;    // microseconds; the shortest period the sensor runs at
  uint32_t fifoReservedEventCount;
  uint32_t fifoMaxEventCount;
  const char* stringType;
  const char* requiredPermission;
#ifdef __LP64__
  int64_t maxDelay;
  uint64_t flags;
#else
  int32_t maxDelay;
  uint32_t flags;
#endif
  void* reserved[2];
};

struct sensors_module_t {
  struct hw_module_t common;
  // Stores the module's own list in *list and returns its length. The list
  // belongs to the module and lives as long as it is loaded.
  int (*get_sensors_list)(struct sensors_module_t* module, struct sensor_t const** list);
  int (*set_operation_mode)(unsigned int mode);
};

struct sensors_poll_device_t {
  struct hw_device_t common;
  // Switches the sensor `handle` on (1) or off (0). 0 or a negative error.
  int (*activate)(struct sensors_poll_device_t* device, int handle, int enabled);
  // Sets the sensor's sampling period in nanoseconds.
  int (*setDelay)(struct sensors_poll_device_t* device, int handle, int64_t period_ns);
  // Waits for samples and fills at most `count` records of `data`; returns
  // the number filled, or a negative error.
  int (*poll)(struct sensors_poll_device_t* device, sensors_event_t* data, int count);
};

static inline int sensors_open(const struct hw_module_t* module,
                               struct sensors_poll_device_t** device) {
  return module->methods->open(module, SENSORS_HARDWARE_POLL, (struct hw_device_t**)device);
}

static inline int sensors_close(struct sensors_poll_device_t* device) {
  return device->common.close(&device->common);
}

#ifdef __cplusplus
}
#endif
