// The ADF backend against a stand-in ADF kernel: the nodes are plain files
// in a temporary directory, and the ioctl defined here answers the ADF
// requests on them from a small description of the display (interfaces,
// engines, attachments, faults). Buffers are memfds, as the kernel's are
// dma-buf descriptors.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <video/adf.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "graphics/backend_internal.h"
#include "platform/testing/test_log.h"

namespace {

struct FakeAdf {
  // interface id -> primary flag
  std::map<unsigned, bool> interfaces;
  // engine id -> formats
  std::map<unsigned, std::vector<uint32_t>> engines;
  std::vector<adf_attachment_config> attachments;
  uint16_t w = 24, h = 8;
  uint32_t pad = 32;             // bytes past each row in the allocated pitch
  int fail_alloc_number = 0;     // 1-based allocation to fail with ENOMEM
  bool attach_already = false;
  bool fail_device_data = false;  // ADF_GET_DEVICE_DATA answers EIO
  // What the backend did.
  int allocs = 0;
  std::vector<int> alloc_fds;
  std::vector<adf_simple_post_config> posts;
  std::vector<int> fences;
  std::vector<unsigned long> blanks;
  std::vector<adf_attachment_config> attached;
};
FakeAdf* g_adf = nullptr;

std::string node_of(int fd) {
  char link[64], target[512];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n < 0) return "";
  target[n] = 0;
  std::string t = target;
  if (t.find("/adf_test_") == std::string::npos) return "";
  return t.substr(t.rfind('/') + 1);
}

int fail(int e) {
  errno = e;
  return -1;
}

int fake_ioctl(const std::string& node, unsigned long req, void* arg) {
  FakeAdf& a = *g_adf;
  unsigned dev, id;
  if (std::sscanf(node.c_str(), "adf-interface%u.%u", &dev, &id) == 2) {
    if (req == ADF_GET_INTERFACE_DATA) {
      auto* d = static_cast<adf_interface_data*>(arg);
      size_t room = d->n_available_modes;
      drm_mode_modeinfo* modes = d->available_modes;
      std::memset(d->name, 0, sizeof d->name);
      d->id = id;
      d->flags = a.interfaces[id] ? ADF_INTF_FLAG_PRIMARY : 0;
      d->current_mode = drm_mode_modeinfo{};
      d->current_mode.hdisplay = a.w;
      d->current_mode.vdisplay = a.h;
      if (room >= 1 && modes) modes[0] = d->current_mode;
      d->n_available_modes = 1;
      d->custom_data_size = 0;
      return 0;
    }
    if (req == ADF_SIMPLE_BUFFER_ALLOC) {
      auto* b = static_cast<adf_simple_buffer_alloc*>(arg);
      if (++a.allocs == a.fail_alloc_number) return fail(ENOMEM);
      if (b->format != 0x34325852u) return fail(EINVAL);
      b->pitch = b->w * 4u + a.pad;
      b->offset = 0;
      b->fd = memfd_create("adf-buffer", MFD_CLOEXEC);
      if (ftruncate(b->fd, static_cast<off_t>(b->pitch) * b->h) != 0) return fail(EIO);
      a.alloc_fds.push_back(b->fd);
      return 0;
    }
    if (req == ADF_SIMPLE_POST_CONFIG) {
      auto* p = static_cast<adf_simple_post_config*>(arg);
      a.posts.push_back(*p);
      p->complete_fence = open("/dev/null", O_RDONLY | O_CLOEXEC);
      a.fences.push_back(p->complete_fence);
      return 0;
    }
    if (req == ADF_BLANK) {
      a.blanks.push_back(reinterpret_cast<unsigned long>(arg));
      return 0;
    }
    return fail(ENOTTY);
  }
  if (std::sscanf(node.c_str(), "adf-overlay-engine%u.%u", &dev, &id) == 2) {
    if (req != ADF_GET_OVERLAY_ENGINE_DATA) return fail(ENOTTY);
    auto* d = static_cast<adf_overlay_engine_data*>(arg);
    const std::vector<uint32_t>& f = a.engines[id];
    if (d->supported_formats && d->n_supported_formats >= f.size())
      std::memcpy(d->supported_formats, f.data(), f.size() * 4);
    d->n_supported_formats = f.size();
    d->custom_data_size = 0;
    return 0;
  }
  if (std::sscanf(node.c_str(), "adf%u", &dev) == 1) {
    if (req == ADF_GET_DEVICE_DATA) {
      if (a.fail_device_data) return fail(EIO);
      auto* d = static_cast<adf_device_data*>(arg);
      if (d->attachments && d->n_attachments >= a.attachments.size())
        std::memcpy(d->attachments, a.attachments.data(), a.attachments.size() * sizeof(adf_attachment_config));
      d->n_attachments = a.attachments.size();
      d->n_allowed_attachments = 0;
      d->custom_data_size = 0;
      return 0;
    }
    if (req == ADF_ATTACH) {
      a.attached.push_back(*static_cast<adf_attachment_config*>(arg));
      return a.attach_already ? fail(EALREADY) : 0;
    }
    return fail(ENOTTY);
  }
  return fail(ENOTTY);
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) __THROW {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  std::string node = g_adf ? node_of(fd) : "";
  if (node.empty()) return static_cast<int>(syscall(SYS_ioctl, fd, request, arg));
  return fake_ioctl(node, request, arg);
}

namespace {

class Adf : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/adf_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    adf_set_device_dir(dir_.c_str());
    g_adf = &fake_;
    log_capture::clear();
    // A healthy display: device 0 with a non-primary interface 0 and a
    // primary interface 1; engine 0 (16-bit only) and engine 1 (RX24) both
    // attached to interface 1.
    fake_.interfaces = {{0, false}, {1, true}};
    fake_.engines = {{0, {0x36314752u}}, {1, {0x36314752u, 0x34325852u}}};
    fake_.attachments = {{0, 1}, {1, 1}};
  }
  void TearDown() override {
    if (backend_) adf_backend_exit(&backend_->base);
    g_adf = nullptr;
    adf_set_device_dir(nullptr);
    ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0);
  }
  void nodes() {
    for (const char* n : {"adf0", "adf-interface0.0", "adf-interface0.1", "adf-overlay-engine0.0",
                          "adf-overlay-engine0.1", "adf-other"})
      ASSERT_EQ(std::system(("touch '" + dir_ + "/" + n + "'").c_str()), 0);
  }
  DrawSurface* init() {
    backend_ = adf_backend_new();
    EXPECT_NE(backend_, nullptr);
    testing::internal::CaptureStderr();
    DrawSurface* s = backend_->base.init(&backend_->base);
    stderr_ = testing::internal::GetCapturedStderr();
    return s;
  }
  static bool closed(int fd) { return fcntl(fd, F_GETFD) < 0 && errno == EBADF; }
  std::string dir_, stderr_;
  FakeAdf fake_;
  AdfBackend* backend_ = nullptr;
};

TEST_F(Adf, TwoBuffersAlternateOnThePrimaryInterfaceWithTheRx24Engine) {
  nodes();
  DrawSurface* s = init();
  ASSERT_NE(s, nullptr) << stderr_ << log_capture::dump();
  EXPECT_TRUE(log_capture::contains("adf_init: adf_ui_init n_dev_ids = 1\n"));
  EXPECT_TRUE(log_capture::contains("adf_surface_init: adf_ui_init pdata->intf_fd = "));
  EXPECT_TRUE(log_capture::contains(", mode->hdisplay = 24, mode->vdisplay = 8~\n"));
  EXPECT_TRUE(log_capture::contains(", surf->offset = 0, surf->pitch = 128!\n"));
  EXPECT_EQ(backend_->n_surfaces, 2u);
  EXPECT_EQ(backend_->eng_id, 1u);
  EXPECT_EQ(backend_->format, 0x34325852u);
  ASSERT_EQ(fake_.attached.size(), 1u);
  EXPECT_EQ(fake_.attached[0].overlay_engine, 1u);
  EXPECT_EQ(fake_.attached[0].interface, 1u);
  EXPECT_EQ(fake_.blanks, (std::vector<unsigned long>{3, 0}));
  EXPECT_EQ(s, &backend_->surfaces[0].surface);
  EXPECT_EQ(s->width, 24);
  EXPECT_EQ(s->height, 8);
  EXPECT_EQ(s->stride, 128);
  EXPECT_EQ(s->bytes_per_pixel, 4);
  // The mapping is the buffer the kernel scans out.
  s->data[7 * 128 + 95] = 0x5A;
  uint8_t byte = 0;
  ASSERT_EQ(pread(backend_->surfaces[0].fd, &byte, 1, 7 * 128 + 95), 1);
  EXPECT_EQ(byte, 0x5A);

  DrawSurface* a = adf_backend_flip(&backend_->base);
  DrawSurface* b = adf_backend_flip(&backend_->base);
  ASSERT_EQ(fake_.posts.size(), 2u);
  EXPECT_EQ(a, &backend_->surfaces[1].surface);
  EXPECT_EQ(b, &backend_->surfaces[0].surface);
  const adf_buffer_config& p = fake_.posts[0].buf;
  EXPECT_EQ(p.overlay_engine, 1u);
  EXPECT_EQ(p.w, 24u);
  EXPECT_EQ(p.h, 8u);
  EXPECT_EQ(p.format, 0x34325852u);
  EXPECT_EQ(p.fd[0], backend_->surfaces[0].fd);
  EXPECT_EQ(p.pitch[0], 128u);
  EXPECT_EQ(p.fd[1], 0);
  EXPECT_EQ(p.n_planes, 1);
  EXPECT_EQ(p.acquire_fence, -1);
  EXPECT_EQ(fake_.posts[1].buf.fd[0], backend_->surfaces[1].fd);
  for (int f : fake_.fences) EXPECT_TRUE(closed(f)) << "completion fence left open";

  gr_direct_draw = 1;
  EXPECT_EQ(adf_backend_flip(&backend_->base), b);
  EXPECT_EQ(adf_backend_flip(&backend_->base), b);
  gr_direct_draw = 0;
  EXPECT_EQ(fake_.posts.back().buf.fd[0], backend_->surfaces[0].fd);
}

TEST_F(Adf, FailingSecondBufferLeavesOne) {
  nodes();
  fake_.fail_alloc_number = 2;
  DrawSurface* s = init();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(backend_->n_surfaces, 1u);
  EXPECT_NE(stderr_.find("allocating surface 1 failed: Cannot allocate memory\n"), std::string::npos) << stderr_;
  EXPECT_TRUE(log_capture::contains("adf_interface_init: allocating surface 1 failed: Cannot allocate memory\n\n"))
      << log_capture::dump();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(adf_backend_flip(&backend_->base), s);
  for (const auto& p : fake_.posts) EXPECT_EQ(p.buf.fd[0], backend_->surfaces[0].fd);
}

TEST_F(Adf, EngineAlreadyAttachedIsAccepted) {
  nodes();
  fake_.attach_already = true;
  EXPECT_NE(init(), nullptr) << stderr_;
}

TEST_F(Adf, DevicesWithoutATargetFail) {
  struct Case {
    const char* what;
    void (*set)(FakeAdf*);
  } cases[] = {
      {"no primary interface", [](FakeAdf* a) { a->interfaces[1] = false; }},
      {"no engine scans out RX24", [](FakeAdf* a) { a->engines[1] = {0x36314752u}; }},
      {"RX24 engine attached elsewhere", [](FakeAdf* a) { a->attachments = {{0, 1}, {1, 0}}; }},
  };
  nodes();
  for (const Case& c : cases) {
    FakeAdf fresh = fake_;
    c.set(&fake_);
    log_capture::clear();
    EXPECT_EQ(init(), nullptr) << c.what;
    EXPECT_NE(stderr_.find("initializing adf device 0 failed: No such device\n"), std::string::npos) << c.what;
    EXPECT_TRUE(log_capture::contains("adf_init: adf_ui_init initializing adf device 0 failed: No such device\n\n"))
        << log_capture::dump();
    adf_backend_exit(&backend_->base);
    backend_ = nullptr;
    fake_ = fresh;
  }
}

TEST_F(Adf, AttachmentsAreReadOnlyOnceAPrimaryInterfaceIsFound) {
  nodes();
  fake_.interfaces = {{0, false}, {1, false}};
  fake_.fail_device_data = true;
  EXPECT_EQ(init(), nullptr);
  EXPECT_TRUE(log_capture::contains("adf_init: adf_ui_init initializing adf device 0 failed: No such device\n\n"))
      << log_capture::dump();
  log_capture::clear();
  adf_backend_exit(&backend_->base);
  fake_.interfaces = {{0, false}, {1, true}};
  EXPECT_EQ(init(), nullptr);
  EXPECT_TRUE(
      log_capture::contains("adf_init: adf_ui_init initializing adf device 0 failed: Input/output error\n\n"))
      << log_capture::dump();
}

TEST_F(Adf, FirstBufferFailingFailsTheDevice) {
  nodes();
  fake_.fail_alloc_number = 1;
  EXPECT_EQ(init(), nullptr);
  EXPECT_NE(stderr_.find("allocating surface 0 failed: Cannot allocate memory\n"), std::string::npos);
  EXPECT_EQ(backend_->intf_fd, -1);
}

TEST_F(Adf, NoDevicesLogsACountOfZero) {
  EXPECT_EQ(init(), nullptr);
  EXPECT_TRUE(log_capture::contains("adf_init: adf_ui_init n_dev_ids = 0\n")) << log_capture::dump();
}

TEST_F(Adf, UnreadableDeviceDirectoryIsReportedWithTheCount) {
  // adf_set_device_dir keeps the pointer: the text must outlive init().
  const std::string missing = dir_ + "/missing";
  adf_set_device_dir(missing.c_str());
  EXPECT_EQ(init(), nullptr);
  EXPECT_NE(stderr_.find("enumerating adf devices failed: No such file or directory\n"), std::string::npos)
      << stderr_;
  EXPECT_TRUE(log_capture::contains("adf_init: adf_ui_init n_dev_ids = -2\n")) << log_capture::dump();
  EXPECT_TRUE(
      log_capture::contains("adf_init: adf_ui_init enumerating adf devices failed: No such file or directory\n\n"))
      << log_capture::dump();
}

}  // namespace
