// The 32-bit records the display models serve the phone's own build: the
// fields at the offsets a 32-bit program has them, pointers as 32-bit
// addresses of its memory, and the request numbers it uses.
#include "records32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vphone {
namespace {

// A 32-bit program's memory: addresses from kBase on.
constexpr uint32_t kBase = 0x10000;

class Memory32Call : public IoctlCall {
 public:
  explicit Memory32Call(size_t size) : bytes(size, 0) {}
  unsigned long request() const override { return 0; }
  uint64_t arg() const override { return kBase; }
  bool read_memory(uint64_t address, void* out, size_t length) override {
    if (address < kBase || address - kBase + length > bytes.size()) return false;
    std::memcpy(out, &bytes[address - kBase], length);
    return true;
  }
  bool write_memory(uint64_t address, const void* data, size_t length) override {
    if (address < kBase || address - kBase + length > bytes.size()) return false;
    std::memcpy(&bytes[address - kBase], data, length);
    return true;
  }
  int give_fd(int) override { return -1; }
  uint32_t u32(size_t offset) const {
    uint32_t v;
    std::memcpy(&v, &bytes[offset], 4);
    return v;
  }
  void put_u32(size_t offset, uint32_t v) { std::memcpy(&bytes[offset], &v, 4); }
  std::vector<uint8_t> bytes;
};

class Caller : public BridgeConnection {
 public:
  explicit Caller(bool narrow) : narrow_(narrow) {}
  uint64_t id() const override { return 1; }
  int open_flags() const override { return 0; }
  bool caller_32bit() const override { return narrow_; }
  bool send(const void*, size_t) override { return true; }

 private:
  bool narrow_;
};

TEST(Records32, AdfDeviceDataKeepsTheCallersOffsetsAndAddresses) {
  Caller caller(true);
  Memory32Call call(64);
  // The record as a 32-bit program fills it: counts and list addresses
  // after the 32-byte name, four bytes each.
  call.put_u32(32, 2);
  call.put_u32(36, kBase + 0x100);
  call.put_u32(40, 3);
  call.put_u32(44, kBase + 0x200);
  call.put_u32(48, 0);
  call.put_u32(52, 0);
  adf_device_data data;
  ASSERT_TRUE(read_arg(caller, call, &data));
  EXPECT_EQ(data.n_attachments, 2u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(data.attachments), kBase + 0x100);
  EXPECT_EQ(data.n_allowed_attachments, 3u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(data.allowed_attachments), kBase + 0x200);
  std::strncpy(data.name, "dev", sizeof data.name);
  data.n_attachments = 1;
  ASSERT_TRUE(write_arg(caller, call, data));
  EXPECT_STREQ(reinterpret_cast<const char*>(call.bytes.data()), "dev");
  EXPECT_EQ(call.u32(32), 1u);
  EXPECT_EQ(call.u32(36), kBase + 0x100);
  EXPECT_EQ(call.u32(44), kBase + 0x200);
}

TEST(Records32, AdfInterfaceDataPutsTheModeAndListsWhereA32BitCallerLooks) {
  Caller caller(true);
  Memory32Call call(sizeof(AdfInterfaceData32));
  call.put_u32(120, 0);               // n_available_modes: the first, counting call
  call.put_u32(124, kBase + 0x400);   // available_modes
  adf_interface_data data;
  ASSERT_TRUE(read_arg(caller, call, &data));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(data.available_modes), kBase + 0x400);
  data.id = 7;
  data.flags = ADF_INTF_FLAG_PRIMARY;
  data.current_mode.hdisplay = 720;
  data.n_available_modes = 1;
  ASSERT_TRUE(write_arg(caller, call, data));
  EXPECT_EQ(call.u32(36), 7u);                              // id after type
  EXPECT_EQ(call.u32(40), static_cast<uint32_t>(ADF_INTF_FLAG_PRIMARY));
  uint16_t hdisplay;
  std::memcpy(&hdisplay, &call.bytes[52 + 4], 2);  // current_mode at 52, hdisplay after clock
  EXPECT_EQ(hdisplay, 720);
  EXPECT_EQ(call.u32(120), 1u);
  EXPECT_EQ(call.u32(124), kBase + 0x400);
}

TEST(Records32, AdfOverlayEngineDataAndTheWorkstationsOwnLayout) {
  Memory32Call call(sizeof(AdfOverlayEngineData32));
  call.put_u32(36, kBase + 0x10);
  adf_overlay_engine_data data;
  ASSERT_TRUE(read_arg(Caller(true), call, &data));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(data.supported_formats), kBase + 0x10);
  data.n_supported_formats = 2;
  ASSERT_TRUE(write_arg(Caller(true), call, data));
  EXPECT_EQ(call.u32(32), 2u);
  // A workstation caller's record is its own layout, copied as it is.
  Memory32Call wide(sizeof(adf_overlay_engine_data));
  ASSERT_TRUE(write_arg(Caller(false), wide, data));
  adf_overlay_engine_data back;
  std::memcpy(&back, wide.bytes.data(), sizeof back);
  EXPECT_EQ(back.n_supported_formats, 2u);
  EXPECT_EQ(back.supported_formats, data.supported_formats);
}

TEST(Records32, AdfRequestNumbersFollowTheCallersRecordSizes) {
  Caller narrow(true), wide(false);
  EXPECT_EQ(adf_native_request(narrow, kAdfGetDeviceData32), ADF_GET_DEVICE_DATA);
  EXPECT_EQ(adf_native_request(narrow, kAdfGetInterfaceData32), ADF_GET_INTERFACE_DATA);
  EXPECT_EQ(adf_native_request(narrow, kAdfGetOverlayEngineData32), ADF_GET_OVERLAY_ENGINE_DATA);
  // The workstation's numbers of those are no request of a 32-bit caller.
  EXPECT_EQ(adf_native_request(narrow, ADF_GET_DEVICE_DATA), 0u);
  EXPECT_EQ(adf_native_request(narrow, ADF_POST_CONFIG), 0u);
  // Fixed-size records have one number for both.
  EXPECT_EQ(adf_native_request(narrow, ADF_SIMPLE_POST_CONFIG), ADF_SIMPLE_POST_CONFIG);
  EXPECT_EQ(adf_native_request(wide, ADF_GET_DEVICE_DATA), ADF_GET_DEVICE_DATA);
  EXPECT_EQ(adf_native_request(wide, kAdfGetDeviceData32), kAdfGetDeviceData32);
}

TEST(Records32, FixedScreenInfoHasItsLineLengthAtTheCallersOffset) {
  fb_fix_screeninfo fix{};
  std::strncpy(fix.id, "fb", sizeof fix.id);
  fix.smem_len = 0x384000;
  fix.visual = FB_VISUAL_TRUECOLOR;
  fix.ypanstep = 1;
  fix.line_length = 2880;
  FbFixScreeninfo32 narrow = to_32bit(fix);
  uint8_t bytes[sizeof narrow];
  std::memcpy(bytes, &narrow, sizeof narrow);
  auto u32 = [&](size_t offset) {
    uint32_t v;
    std::memcpy(&v, bytes + offset, 4);
    return v;
  };
  EXPECT_EQ(u32(20), 0x384000u);  // smem_len after the 16-byte id and smem_start
  EXPECT_EQ(u32(32), static_cast<uint32_t>(FB_VISUAL_TRUECOLOR));
  uint16_t ypanstep;
  std::memcpy(&ypanstep, bytes + 38, 2);
  EXPECT_EQ(ypanstep, 1);
  EXPECT_EQ(u32(44), 2880u);  // line_length
}

}  // namespace
}  // namespace vphone
