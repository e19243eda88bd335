// The ADF backend on the virtual phone's ADF model, served at /dev/adf0 and
// its interface and overlay-engine nodes by a bench of device models. The
// device of most cases has a non-primary interface 0 and a primary
// interface 1, engine 0 (16-bit only) and engine 1 (16-bit and RX24), both
// attached to interface 1, so that the backend has to pick. What it did is
// read back through the model: what it attached and posted on which
// engine, the buffer shown and the blanking in the state keys, the pixels
// on the screen.
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "graphics/graphics.h"
#include "platform/testing/test_log.h"
#include "vphone/testbed/testbed.h"

namespace {

// The [display.adf] of the bench's phone; each field a fault to set.
struct AdfPhone {
  bool primary1 = true;                              // interface 1 is primary
  const char* engine1 = R"("RG16", "RX24")";         // engine 1's formats
  const char* attachments = "[[0, 1], [1, 1]]";      // [engine, interface]
  int max_buffers = 8;
  bool attach_already = false;
  int device_data_errno = 0;

  std::string toml() const {
    return std::string("[display.adf]\nwidth = 24\nheight = 8\npitch_padding = 32\n") +
           "attachments = " + attachments + "\nmax_buffers = " + std::to_string(max_buffers) +
           "\nattach_already = " + (attach_already ? "true" : "false") +
           "\ndevice_data_errno = " + std::to_string(device_data_errno) +
           "\n[[display.adf.interfaces]]\nprimary = false\n[[display.adf.interfaces]]\nprimary = " +
           (primary1 ? "true" : "false") + "\n[[display.adf.engines]]\nformats = [\"RG16\"]\n" +
           "[[display.adf.engines]]\nformats = [" + engine1 + "]\n";
  }
};

// Open descriptors of this process (a completion fence left open shows).
int open_descriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

class Adf : public ::testing::Test {
 protected:
  void SetUp() override { log_capture::clear(); }
  void TearDown() override { exit_backend(); }
  void exit_backend() {
    if (backend_) adf_backend_exit(&backend_->base);
    backend_ = nullptr;
  }
  // A new bench (the one before is gone first: one bench at a time).
  void bench(const std::string& profile) {
    exit_backend();
    bench_.reset();
    bench_ = std::make_unique<vphone::Testbed>(profile);
    ASSERT_TRUE(bench_->ok()) << bench_->error();
    mark_buffer_ = bench_->state().history("display.buffer").size();
    mark_blank_ = bench_->state().history("display.blank").size();
  }
  void bench(const AdfPhone& phone) { bench(phone.toml()); }
  DrawSurface* init() {
    exit_backend();
    backend_ = adf_backend_new();
    EXPECT_NE(backend_, nullptr);
    testing::internal::CaptureStderr();
    DrawSurface* s = backend_->base.init(&backend_->base);
    stderr_ = testing::internal::GetCapturedStderr();
    return s;
  }
  vphone::AdfDevice& adf() const { return *bench_->display()->adf(); }
  std::vector<std::string> since(const std::string& key, size_t mark) const {
    std::vector<std::string> h = bench_->state().history(key);
    return std::vector<std::string>(h.begin() + static_cast<long>(std::min(mark, h.size())), h.end());
  }
  // The ADF buffers shown, by allocation order, and the blank states set.
  std::vector<std::string> shown() const { return since("display.buffer", mark_buffer_); }
  std::vector<std::string> blanks() const { return since("display.blank", mark_blank_); }

  std::unique_ptr<vphone::Testbed> bench_;
  size_t mark_buffer_ = 0, mark_blank_ = 0;
  std::string stderr_;
  AdfBackend* backend_ = nullptr;
};

TEST_F(Adf, TwoBuffersAlternateOnThePrimaryInterfaceWithTheRx24Engine) {
  bench(AdfPhone{});
  DrawSurface* s = init();
  ASSERT_NE(s, nullptr) << stderr_ << log_capture::dump();
  EXPECT_TRUE(log_capture::contains("adf_init: adf_ui_init n_dev_ids = 1\n"));
  EXPECT_TRUE(log_capture::contains("adf_surface_init: adf_ui_init pdata->intf_fd = "));
  EXPECT_TRUE(log_capture::contains(", mode->hdisplay = 24, mode->vdisplay = 8~\n"));
  EXPECT_TRUE(log_capture::contains(", surf->offset = 0, surf->pitch = 128!\n"));
  EXPECT_EQ(backend_->n_surfaces, 2u);
  EXPECT_EQ(backend_->eng_id, 1u);
  EXPECT_EQ(backend_->format, 0x34325852u);
  std::vector<vphone::AdfAttachment> attached = adf().attach_requests();
  ASSERT_EQ(attached.size(), 1u);
  EXPECT_EQ(attached[0].engine, 1);
  EXPECT_EQ(attached[0].interface, 1);
  EXPECT_EQ(blanks(), (std::vector<std::string>{"1", "0"}));
  EXPECT_EQ(s, &backend_->surfaces[0].surface);
  EXPECT_EQ(s->width, 24);
  EXPECT_EQ(s->height, 8);
  EXPECT_EQ(s->stride, 128);
  EXPECT_EQ(s->bytes_per_pixel, 4);
  EXPECT_TRUE(shown().empty()) << "nothing posted before the first flip";

  // Each flip posts the buffer drawn on engine 1 (the model refuses a post
  // of the wrong size, format, pitch, buffer or engine, or with a stray
  // acquire fence) and hands out the other; the completion fences are
  // closed. The mapping is the buffer the panel scans out.
  s->data[7 * 128 + 23 * 4] = 0x5A;
  const int descriptors = open_descriptors();
  DrawSurface* a = adf_backend_flip(&backend_->base);
  EXPECT_EQ(bench_->screen()->capture().pixel(23, 7)[0], 0x5A);
  DrawSurface* b = adf_backend_flip(&backend_->base);
  EXPECT_EQ(open_descriptors(), descriptors) << "completion fence left open";
  EXPECT_EQ(shown(), (std::vector<std::string>{"0", "1"}));
  EXPECT_EQ(adf().post_engines(), (std::vector<uint32_t>{1, 1}));
  EXPECT_EQ(a, &backend_->surfaces[1].surface);
  EXPECT_EQ(b, &backend_->surfaces[0].surface);

  gr_direct_draw = 1;
  EXPECT_EQ(adf_backend_flip(&backend_->base), b);
  EXPECT_EQ(adf_backend_flip(&backend_->base), b);
  gr_direct_draw = 0;
  EXPECT_EQ(shown(), (std::vector<std::string>{"0", "1", "0", "0"}));
}

TEST_F(Adf, FailingSecondBufferLeavesOne) {
  AdfPhone phone;
  phone.max_buffers = 1;
  bench(phone);
  DrawSurface* s = init();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(backend_->n_surfaces, 1u);
  EXPECT_NE(stderr_.find("allocating surface 1 failed: Cannot allocate memory\n"), std::string::npos) << stderr_;
  EXPECT_TRUE(log_capture::contains("adf_interface_init: allocating surface 1 failed: Cannot allocate memory\n\n"))
      << log_capture::dump();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(adf_backend_flip(&backend_->base), s);
  EXPECT_EQ(shown(), (std::vector<std::string>{"0", "0", "0"}));
}

TEST_F(Adf, EngineAlreadyAttachedIsAccepted) {
  AdfPhone phone;
  phone.attach_already = true;
  bench(phone);
  EXPECT_NE(init(), nullptr) << stderr_;
  EXPECT_EQ(adf().attaches(), 1);
}

TEST_F(Adf, DevicesWithoutATargetFail) {
  struct Case {
    const char* what;
    void (*set)(AdfPhone*);
  } cases[] = {
      {"no primary interface", [](AdfPhone* a) { a->primary1 = false; }},
      {"no engine scans out RX24", [](AdfPhone* a) { a->engine1 = R"("RG16")"; }},
      {"RX24 engine attached elsewhere", [](AdfPhone* a) { a->attachments = "[[0, 1], [1, 0]]"; }},
  };
  for (const Case& c : cases) {
    AdfPhone phone;
    c.set(&phone);
    bench(phone);
    log_capture::clear();
    EXPECT_EQ(init(), nullptr) << c.what;
    EXPECT_NE(stderr_.find("initializing adf device 0 failed: No such device\n"), std::string::npos) << c.what;
    EXPECT_TRUE(log_capture::contains("adf_init: adf_ui_init initializing adf device 0 failed: No such device\n\n"))
        << log_capture::dump();
    EXPECT_EQ(adf().attaches(), 0) << c.what;
  }
}

TEST_F(Adf, AttachmentsAreReadOnlyOnceAPrimaryInterfaceIsFound) {
  AdfPhone phone;
  phone.primary1 = false;
  phone.device_data_errno = EIO;
  bench(phone);
  EXPECT_EQ(init(), nullptr);
  EXPECT_TRUE(log_capture::contains("adf_init: adf_ui_init initializing adf device 0 failed: No such device\n\n"))
      << log_capture::dump();
  log_capture::clear();
  phone.primary1 = true;
  bench(phone);
  EXPECT_EQ(init(), nullptr);
  EXPECT_TRUE(
      log_capture::contains("adf_init: adf_ui_init initializing adf device 0 failed: Input/output error\n\n"))
      << log_capture::dump();
}

TEST_F(Adf, FirstBufferFailingFailsTheDevice) {
  AdfPhone phone;
  phone.max_buffers = 0;
  bench(phone);
  EXPECT_EQ(init(), nullptr);
  EXPECT_NE(stderr_.find("allocating surface 0 failed: Cannot allocate memory\n"), std::string::npos);
  EXPECT_EQ(backend_->intf_fd, -1);
}

TEST_F(Adf, NoDevicesLogsACountOfZero) {
  bench("[display]\nkind = \"fb\"\n");
  EXPECT_EQ(init(), nullptr);
  EXPECT_TRUE(log_capture::contains("adf_init: adf_ui_init n_dev_ids = 0\n")) << log_capture::dump();
}

// The calling thread without the capabilities that let root read any
// directory, for the length of a scope.
class WithoutDacOverride {
 public:
  WithoutDacOverride() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    ok_ = syscall(SYS_capget, &header_, saved_) == 0;
    __user_cap_data_struct dropped[2] = {saved_[0], saved_[1]};
    const uint32_t mask = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    dropped[0].effective &= ~mask;
    ok_ = ok_ && syscall(SYS_capset, &header_, dropped) == 0;
  }
  ~WithoutDacOverride() { syscall(SYS_capset, &header_, saved_); }
  bool ok() const { return ok_; }

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool ok_ = false;
};

TEST_F(Adf, UnreadableDeviceDirectoryIsReportedWithTheCount) {
  bench(AdfPhone{});
  const std::string dev = bench_->host_path("/dev");
  ASSERT_EQ(chmod(dev.c_str(), 0), 0);
  {
    WithoutDacOverride unprivileged;
    ASSERT_TRUE(unprivileged.ok());
    EXPECT_EQ(init(), nullptr);
  }
  chmod(dev.c_str(), 0755);
  EXPECT_NE(stderr_.find("enumerating adf devices failed: Permission denied\n"), std::string::npos) << stderr_;
  EXPECT_TRUE(log_capture::contains("adf_init: adf_ui_init n_dev_ids = -13\n")) << log_capture::dump();
  EXPECT_TRUE(log_capture::contains("adf_init: adf_ui_init enumerating adf devices failed: Permission denied\n\n"))
      << log_capture::dump();
}

}  // namespace
