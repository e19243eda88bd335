// The ADF display backend: finds a primary interface of an ADF device with
// an overlay engine that scans out "RX24", attaches the two, allocates one
// or two scan-out buffers from the interface and posts them in turn.
//
// The ADF calls return negative error numbers; the messages show their
// text. Every list the kernel hands back is read in its two steps and
// bounded by the kernel's own maxima, and every surface is checked before
// use, so a driver that reports more entries the second time, or a buffer
// whose pitch is too narrow, fails the device rather than the process.
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <video/adf.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/log.h"
#include "graphics/graphics.h"

// The kernel's record sizes (the same for a 32-bit and a 64-bit caller).
static_assert(sizeof(adf_simple_buffer_alloc) == 20);
static_assert(sizeof(adf_simple_post_config) == 76);
static_assert(sizeof(adf_attachment_config) == 8);
static_assert(sizeof(drm_mode_modeinfo) == 68);
static_assert(sizeof(adf_buffer_config) == 72);
// The records with size_t and pointer fields, as the phone's 32-bit kernel
// interface has them.
static_assert(sizeof(long) != 4 || sizeof(adf_post_config) == 28);
static_assert(sizeof(long) != 4 || sizeof(adf_device_data) == 56);
static_assert(sizeof(long) != 4 || sizeof(adf_interface_data) == 136);
static_assert(sizeof(long) != 4 || sizeof(adf_overlay_engine_data) == 48);

namespace {

// The lists read from the kernel, owned for the length of a lookup.
struct DeviceData {
  adf_device_data d{};
  std::vector<adf_attachment_config> attachments, allowed;
  std::vector<uint8_t> custom;
};
struct InterfaceData {
  adf_interface_data d{};
  std::vector<drm_mode_modeinfo> modes;
  std::vector<uint8_t> custom;
};
struct EngineData {
  adf_overlay_engine_data d{};
  std::vector<uint32_t> formats;
  std::vector<uint8_t> custom;
};

int neg_errno() { return errno ? -errno : -EIO; }

int read_device_data(int fd, DeviceData* out) {
  adf_device_data& d = out->d;
  d = adf_device_data{};
  if (ioctl(fd, ADF_GET_DEVICE_DATA, &d) < 0) return neg_errno();
  if (d.n_attachments > ADF_MAX_ATTACHMENTS || d.n_allowed_attachments > ADF_MAX_ATTACHMENTS ||
      d.custom_data_size > ADF_MAX_CUSTOM_DATA_SIZE)
    return -EINVAL;
  const size_t na = d.n_attachments, nw = d.n_allowed_attachments, nc = d.custom_data_size;
  out->attachments.assign(na, {});
  out->allowed.assign(nw, {});
  out->custom.assign(nc, 0);
  d.attachments = out->attachments.data();
  d.allowed_attachments = out->allowed.data();
  d.custom_data = out->custom.data();
  if (ioctl(fd, ADF_GET_DEVICE_DATA, &d) < 0) return neg_errno();
  if (d.n_attachments > na || d.n_allowed_attachments > nw || d.custom_data_size > nc) return -EIO;
  out->attachments.resize(d.n_attachments);
  return 0;
}

int read_interface_data(int fd, InterfaceData* out) {
  adf_interface_data& d = out->d;
  d = adf_interface_data{};
  if (ioctl(fd, ADF_GET_INTERFACE_DATA, &d) < 0) return neg_errno();
  if (d.n_available_modes > ADF_MAX_MODES || d.custom_data_size > ADF_MAX_CUSTOM_DATA_SIZE) return -EINVAL;
  const size_t nm = d.n_available_modes, nc = d.custom_data_size;
  out->modes.assign(nm, {});
  out->custom.assign(nc, 0);
  d.available_modes = out->modes.data();
  d.custom_data = out->custom.data();
  if (ioctl(fd, ADF_GET_INTERFACE_DATA, &d) < 0) return neg_errno();
  if (d.n_available_modes > nm || d.custom_data_size > nc) return -EIO;
  return 0;
}

int read_engine_data(int fd, EngineData* out) {
  adf_overlay_engine_data& d = out->d;
  d = adf_overlay_engine_data{};
  if (ioctl(fd, ADF_GET_OVERLAY_ENGINE_DATA, &d) < 0) return neg_errno();
  if (d.n_supported_formats > ADF_MAX_SUPPORTED_FORMATS || d.custom_data_size > ADF_MAX_CUSTOM_DATA_SIZE)
    return -EINVAL;
  const size_t nf = d.n_supported_formats, nc = d.custom_data_size;
  out->formats.assign(nf, 0);
  out->custom.assign(nc, 0);
  d.supported_formats = out->formats.data();
  d.custom_data = out->custom.data();
  if (ioctl(fd, ADF_GET_OVERLAY_ENGINE_DATA, &d) < 0) return neg_errno();
  if (d.n_supported_formats > nf || d.custom_data_size > nc) return -EIO;
  out->formats.resize(d.n_supported_formats);
  return 0;
}

// Parses the whole of `name` as "adf%u", or as "adf-interface%u.%u" /
// "adf-overlay-engine%u.%u".
bool parse_one(const char* name, const char* fmt, unsigned* a) {
  int used = -1;
  return std::sscanf(name, fmt, a, &used) == 1 && used >= 0 && name[used] == 0 && name[3] >= '0' && name[3] <= '9';
}
bool parse_two(const char* name, const char* fmt, unsigned* a, unsigned* b) {
  int used = -1;
  return std::sscanf(name, fmt, a, b, &used) == 2 && used >= 0 && name[used] == 0;
}

// Device ids of dev_dir's "adf%u" entries in directory order; -errno on
// a listing error.
int list_devices(const char* dev_dir, std::vector<unsigned>* ids) {
  DIR* dir = opendir(dev_dir);
  if (dir == nullptr) return neg_errno();
  errno = 0;
  while (dirent* e = readdir(dir)) {
    unsigned id;
    if (parse_one(e->d_name, "adf%u%n", &id)) ids->push_back(id);
  }
  int err = errno ? -errno : 0;
  closedir(dir);
  return err;
}

// The primary interface and the first overlay engine attached to it that
// scans out `format`; -ENODEV when there is none. The device's attachment
// list is read only once primary interfaces have been found.
int find_target(const char* dev_dir, unsigned dev_id, int dev_fd, uint32_t format, unsigned* intf_id,
                unsigned* eng_id) {
  std::vector<unsigned> interfaces;
  if (DIR* dir = opendir(dev_dir)) {
    while (dirent* e = readdir(dir)) {
      unsigned d, i;
      if (parse_two(e->d_name, "adf-interface%u.%u%n", &d, &i) && d == dev_id) interfaces.push_back(i);
    }
    closedir(dir);
  }
  if (interfaces.empty()) return -ENODEV;
  char path[256];
  std::vector<unsigned> primary;
  for (unsigned i : interfaces) {
    std::snprintf(path, sizeof path, "%s/adf-interface%u.%u", dev_dir, dev_id, i);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    InterfaceData data;
    int err = read_interface_data(fd, &data);
    close(fd);
    if (err == 0 && (data.d.flags & ADF_INTF_FLAG_PRIMARY)) primary.push_back(i);
  }
  if (primary.empty()) return -ENODEV;
  DeviceData dev;
  int err = read_device_data(dev_fd, &dev);
  if (err < 0) return err;
  for (unsigned i : primary) {
    for (const adf_attachment_config& a : dev.attachments) {
      if (a.interface != i) continue;
      std::snprintf(path, sizeof path, "%s/adf-overlay-engine%u.%u", dev_dir, dev_id, a.overlay_engine);
      int fd = open(path, O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      EngineData eng;
      int err = read_engine_data(fd, &eng);
      close(fd);
      if (err != 0) continue;
      for (uint32_t f : eng.formats) {
        if (f == format) {
          *intf_id = i;
          *eng_id = a.overlay_engine;
          return 0;
        }
      }
    }
  }
  return -ENODEV;
}

int adf_surface_init(AdfBackend* pdata, const drm_mode_modeinfo* mode, AdfBuffer* buffer) {
  *buffer = AdfBuffer{};
  buffer->fd = -1;
  FT_LOGD("adf_ui_init pdata->intf_fd = %d, mode->hdisplay = %d, mode->vdisplay = %d~", pdata->intf_fd,
          mode->hdisplay, mode->vdisplay);
  adf_simple_buffer_alloc alloc{};
  alloc.w = mode->hdisplay;
  alloc.h = mode->vdisplay;
  alloc.format = pdata->format;
  if (ioctl(pdata->intf_fd, ADF_SIMPLE_BUFFER_ALLOC, &alloc) < 0) return neg_errno();
  buffer->fd = alloc.fd;
  buffer->offset = alloc.offset;
  buffer->pitch = alloc.pitch;
  FT_LOGD("adf_ui_init surf->fd = %d, surf->offset = %d, surf->pitch = %d!", buffer->fd, buffer->offset,
          buffer->pitch);
  DrawSurface& s = buffer->surface;
  s.width = mode->hdisplay;
  s.height = mode->vdisplay;
  s.stride = static_cast<int32_t>(alloc.pitch);
  s.bytes_per_pixel = pdata->format == kAdfFormatRG16 ? 2 : 4;
  if (alloc.pitch < static_cast<uint32_t>(s.width) * s.bytes_per_pixel || s.height == 0) {
    // Rows narrower than the mode: the primitives would draw past them.
    close(buffer->fd);
    *buffer = AdfBuffer{};
    buffer->fd = -1;
    return -EINVAL;
  }
  void* map = mmap(nullptr, static_cast<size_t>(alloc.pitch) * mode->vdisplay, PROT_READ | PROT_WRITE, MAP_SHARED,
                   alloc.fd, alloc.offset);
  if (map == MAP_FAILED) {
    int err = neg_errno();
    close(buffer->fd);
    *buffer = AdfBuffer{};
    buffer->fd = -1;
    return err;
  }
  s.data = static_cast<uint8_t*>(map);
  return 0;
}

int adf_interface_init(AdfBackend* pdata) {
  InterfaceData intf;
  int err = read_interface_data(pdata->intf_fd, &intf);
  if (err < 0) return err;
  err = adf_surface_init(pdata, &intf.d.current_mode, &pdata->surfaces[0]);
  if (err < 0) {
    std::fprintf(stderr, "allocating surface 0 failed: %s\n", std::strerror(-err));
    FT_LOGE_TEXT("allocating surface 0 failed: %s\n", std::strerror(-err));
    return err;
  }
  err = adf_surface_init(pdata, &intf.d.current_mode, &pdata->surfaces[1]);
  if (err < 0) {
    std::fprintf(stderr, "allocating surface 1 failed: %s\n", std::strerror(-err));
    FT_LOGE_TEXT("allocating surface 1 failed: %s\n", std::strerror(-err));
    pdata->surfaces[1] = AdfBuffer{};
    pdata->surfaces[1].fd = -1;
    pdata->n_surfaces = 1;
  } else {
    pdata->n_surfaces = 2;
  }
  return 0;
}

// One device: find, attach, open the interface and set up its buffers.
int adf_device_init(AdfBackend* pdata, const char* dev_dir, unsigned dev_id, int dev_fd) {
  unsigned intf_id = 0, eng_id = 0;
  int err = find_target(dev_dir, dev_id, dev_fd, pdata->format, &intf_id, &eng_id);
  if (err < 0) return err;
  adf_attachment_config attach{eng_id, intf_id};
  if (ioctl(dev_fd, ADF_ATTACH, &attach) < 0 && errno != EALREADY) return neg_errno();
  char path[256];
  std::snprintf(path, sizeof path, "%s/adf-interface%u.%u", dev_dir, dev_id, intf_id);
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return neg_errno();
  pdata->intf_fd = fd;
  pdata->eng_id = eng_id;
  err = adf_interface_init(pdata);
  if (err < 0) {
    close(pdata->intf_fd);
    pdata->intf_fd = -1;
    return err;
  }
  return 0;
}

}  // namespace

AdfBackend* adf_backend_new() {
  auto* pdata = static_cast<AdfBackend*>(std::calloc(1, sizeof(AdfBackend)));
  if (pdata == nullptr) {
    std::perror("allocating adf backend failed");
    return nullptr;
  }
  pdata->base = {adf_init, adf_backend_flip, adf_backend_blank, adf_backend_exit};
  pdata->intf_fd = -1;
  return pdata;
}

DrawSurface* adf_init(DisplayBackend* backend) {
  // The kernel's ADF nodes.
  const char* dev_dir = "/dev";
  auto* pdata = reinterpret_cast<AdfBackend*>(backend);
  pdata->format = kAdfFormatRX24;
  std::vector<unsigned> ids;
  int err = list_devices(dev_dir, &ids);
  // The count is logged whatever the listing gave; a listing error shows
  // as its negative error number.
  FT_LOGD("adf_ui_init n_dev_ids = %d", err < 0 ? err : static_cast<int>(ids.size()));
  if (err < 0) {
    std::fprintf(stderr, "enumerating adf devices failed: %s\n", std::strerror(-err));
    FT_LOGE_TEXT("adf_ui_init enumerating adf devices failed: %s\n", std::strerror(-err));
    return nullptr;
  }
  pdata->intf_fd = -1;
  char path[256];
  for (size_t i = 0; i < ids.size() && pdata->intf_fd < 0; ++i) {
    const unsigned id = ids[i];
    std::snprintf(path, sizeof path, "%s/adf%u", dev_dir, id);
    int dev_fd = open(path, O_RDWR | O_CLOEXEC);
    if (dev_fd < 0) {
      err = neg_errno();
      std::fprintf(stderr, "opening adf device %u failed: %s\n", id, std::strerror(-err));
      FT_LOGE_TEXT("adf_ui_init opening adf device %u failed: %s\n", id, std::strerror(-err));
      continue;
    }
    err = adf_device_init(pdata, dev_dir, id, dev_fd);
    if (err < 0) {
      std::fprintf(stderr, "initializing adf device %u failed: %s\n", id, std::strerror(-err));
      FT_LOGE_TEXT("adf_ui_init initializing adf device %u failed: %s\n", id, std::strerror(-err));
    }
    close(dev_fd);
  }
  if (pdata->intf_fd < 0) return nullptr;
  adf_backend_blank(backend, 1);
  adf_backend_blank(backend, 0);
  pdata->current_surface = 0;
  return &pdata->surfaces[0].surface;
}

DrawSurface* adf_backend_flip(DisplayBackend* backend) {
  auto* pdata = reinterpret_cast<AdfBackend*>(backend);
  if (pdata->n_surfaces == 0) return nullptr;
  const AdfBuffer& b = pdata->surfaces[pdata->current_surface];
  adf_simple_post_config post;
  std::memset(&post, 0, sizeof post);
  post.buf.overlay_engine = pdata->eng_id;
  post.buf.w = static_cast<uint32_t>(b.surface.width);
  post.buf.h = static_cast<uint32_t>(b.surface.height);
  post.buf.format = pdata->format;
  post.buf.fd[0] = b.fd;
  post.buf.offset[0] = b.offset;
  post.buf.pitch[0] = b.pitch;
  post.buf.n_planes = 1;
  post.buf.acquire_fence = -1;
  post.complete_fence = -1;
  // The post's completion is not waited for: the next frame goes to the
  // other buffer, and drawing into the shown one is what direct draw wants.
  if (ioctl(pdata->intf_fd, ADF_SIMPLE_POST_CONFIG, &post) >= 0 && post.complete_fence >= 0)
    close(post.complete_fence);
  if (!gr_direct_draw) pdata->current_surface = (pdata->current_surface + 1) % pdata->n_surfaces;
  return &pdata->surfaces[pdata->current_surface].surface;
}

void adf_backend_blank(DisplayBackend* backend, int on) {
  auto* pdata = reinterpret_cast<AdfBackend*>(backend);
  ioctl(pdata->intf_fd, ADF_BLANK, on ? ADF_DPMS_OFF : ADF_DPMS_ON);
}

void adf_backend_exit(DisplayBackend* backend) {
  auto* pdata = reinterpret_cast<AdfBackend*>(backend);
  for (uint32_t i = 0; i < pdata->n_surfaces && i < 2; ++i) {
    AdfBuffer& b = pdata->surfaces[i];
    if (b.surface.data != nullptr) munmap(b.surface.data, static_cast<size_t>(b.pitch) * b.surface.height);
    if (b.fd >= 0) close(b.fd);
  }
  if (pdata->intf_fd >= 0) close(pdata->intf_fd);
  std::free(pdata);
}
