// Access to the platform's sensors hardware module: loading it once,
// finding sensors by name, switching them on and off, and polling. The
// module's list and device stay for the life of the program (the module
// is never closed). What the module hands back is checked before use: a
// count beyond the list or the caller's buffer is cut to what is there.
#include <hardware/hardware.h>
#include <hardware/sensors.h>

#include <unistd.h>

#include <cstring>

#include "base/log.h"
#include "tests/sensors/sensors_tests.h"
#include "ui/ui.h"

int sensor_load_state = -1;

// The module's period argument is in nanoseconds.
static constexpr int64_t kNsPerMs = 1000000;
static constexpr int kEnablePeriodMs = 50;
static constexpr int kEnableAllPeriodMs = 1;

static struct {
  sensors_module_t* module = nullptr;
  sensors_poll_device_t* device = nullptr;
  const sensor_t* list = nullptr;
  int count = 0;
  bool loaded = false;
} hal;

int sensor_load() {
  if (hal.loaded) return 0;
  const hw_module_t* module = nullptr;
  int err = hw_get_module(SENSORS_HARDWARE_MODULE_ID, &module);
  if (err != 0 || module == nullptr) {
    FT_LOGD("mmitest hw_get_module() failed (%s)", strerror(-err));
    return -1;
  }
  FT_LOGD("get module success!!");
  hal.module = reinterpret_cast<sensors_module_t*>(const_cast<hw_module_t*>(module));
  sensors_poll_device_t* device = nullptr;
  err = module->methods && module->methods->open ? sensors_open(module, &device) : -ENOSYS;
  if (err != 0 || device == nullptr) {
    FT_LOGD("mmitest sensors_open() failed (%s)", strerror(-err));
    return -1;
  }
  hal.device = device;
  hal.loaded = true;
  FT_LOGD("sensor open success");
  const sensor_t* list = nullptr;
  int count = hal.module->get_sensors_list ? hal.module->get_sensors_list(hal.module, &list) : 0;
  // A module that answers no list or a negative count lists nothing.
  hal.list = list;
  hal.count = list != nullptr && count > 0 ? count : 0;
  FT_LOGD("sensor list get success!!count = %d!", count);
  return 0;
}

const sensor_t* sensor_at(int index) {
  if (!hal.loaded || index < 0 || index >= hal.count) return nullptr;
  return &hal.list[index];
}

static const char* name_of(const sensor_t* s) { return s && s->name ? s->name : ""; }

int getSensorId(const char* name) {
  if (name == nullptr) return -1;
  for (int i = 0; i < hal.count; ++i) {
    const char* listed = name_of(sensor_at(i));
    FT_LOGD("get sensorname = %s, ID = %d, sensor name = %s!!", name, i, listed);
    if (strstr(listed, name) != nullptr) {
      FT_LOGD("get sensor success! ID = %d, sensor name = %s, type = %d!!", i, listed,
              hal.list[i].type);
      return i;
    }
  }
  FT_LOGD("failed to get the sensor ID!!");
  return -1;
}

int activate_sensors(int index, int period_ms, int on) {
  const sensor_t* s = sensor_at(index);
  if (s == nullptr || hal.device == nullptr) return -1;
  int err = hal.device->activate(hal.device, s->handle, 0);
  if (on && err == 0) {
    err = hal.device->activate(hal.device, s->handle, 1);
    if (err == 0) {
      hal.device->setDelay(hal.device, s->handle, static_cast<int64_t>(period_ms) * kNsPerMs);
    }
  }
  return err;
}

int enable_sensor() {
  for (int i = 0; i < hal.count; ++i) {
    int err = activate_sensors(i, kEnableAllPeriodMs, 1);
    FT_LOGD("activate_sensors(ON) for '%s'", name_of(sensor_at(i)));
    if (err != 0) {
      FT_LOGE(1, "activate_sensors(ON) for '%s'failed", name_of(sensor_at(i)));
      break;
    }
  }
  return 0;
}

int sensor_enable(const char* name) {
  int id = getSensorId(name);
  if (id == -1) return -1;
  int err = activate_sensors(id, kEnablePeriodMs, 1);
  FT_LOGD("activate_sensors(ON) for '%s'", name_of(sensor_at(id)));
  if (err != 0) {
    FT_LOGE(2, "activate_sensors(ON) for '%s'failed", name_of(sensor_at(id)));
    return -1;
  }
  return id;
}

int sensor_disable(const char* name) {
  int id = getSensorId(name);
  if (id >= 0) hal.device->activate(hal.device, hal.list[id].handle, 0);
  return id;
}

int disable_sensor() {
  for (int i = 0; i < hal.count; ++i) hal.device->activate(hal.device, hal.list[i].handle, 0);
  return 0;
}

int sensor_poll(sensors_event_t* events, int capacity) {
  if (!hal.loaded || events == nullptr || capacity <= 0) return -1;
  // A module may claim more records than it filled, or more than the
  // buffer has room for: the count is cut to the buffer, and records it
  // did not fill read as empty (type 0) rather than as what an earlier
  // poll left there.
  memset(events, 0, sizeof(sensors_event_t) * static_cast<size_t>(capacity));
  int n = hal.device->poll(hal.device, events, capacity);
  return n > capacity ? capacity : n;
}

void sensor_queue_pass(const std::atomic<bool>* running) {
  // At most about three seconds, in 10 ms steps.
  for (int i = 0; i < 300 && !ui_key_wait_pending() && (running == nullptr || *running); ++i) {
    usleep(10 * 1000);
  }
  ui_push_key(UI_PUSH_PASS);
}
