// Fuzzes the Bluetooth test's reading of a device report: any number of
// properties of any type and length (lengths beyond the bytes given are
// clamped, as the module's buffer would hold them), then the list they fill.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/wireless/wireless_tests.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Each property: type (1 byte), stated length (1 byte, may exceed what
  // follows), then its bytes up to the next property.
  std::vector<bt_property_t> props;
  std::vector<std::vector<uint8_t>> values;
  values.reserve(16);  // the properties point into these
  size_t i = 0;
  while (i + 2 <= size && props.size() < 16) {
    int type = data[i];
    int stated = static_cast<int8_t>(data[i + 1]) * 3;  // negative and long lengths
    size_t take = size - (i + 2) < 64 ? size - (i + 2) : 64;
    values.emplace_back(data + i + 2, data + i + 2 + take);
    values.back().resize(512);  // the module's buffer: a stated length never runs past it
    props.push_back({static_cast<bt_property_type_t>(type), stated, values.back().data()});
    i += 2 + take;
  }
  BtDevice device;
  bt_read_properties(static_cast<int>(props.size()), props.data(), &device);
  if (strlen(device.name) > 248 || strlen(device.mac_text) > 17) __builtin_trap();
  device_found_cb(static_cast<int>(props.size()), props.data());
  if (bt_device_count > kBtMaxDevices) __builtin_trap();
  if (bt_device_count == kBtMaxDevices) bt_device_count = 0;
  return 0;
}
