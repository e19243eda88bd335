// See fake_fb.h. The ioctl and open defined here take the place of the C
// library's in the test binary that links this file; they pass everything
// that is not the stand-in framebuffer straight to the kernel.
#include "graphics/fake_fb.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace fake_fb {
namespace {
// Null means no device is installed. remove() leaves g_inode and g_dev stale, so this pointer has
// to be tested before they are compared.
Device* g_device = nullptr;
std::string g_path;
ino_t g_inode = 0;
dev_t g_dev = 0;

// Matches by inode and device number, not by descriptor value, so every descriptor open on the
// temporary file counts, whether it was opened through the fb0 name or path().
bool is_device(int fd) {
  struct stat st;
  return g_device != nullptr && fstat(fd, &st) == 0 && st.st_ino == g_inode && st.st_dev == g_dev;
}
}  // namespace

Device* install(unsigned xres, unsigned yres, unsigned line_length, unsigned bits_per_pixel, unsigned smem_len) {
  // Deletes any earlier Device, so a pointer from a previous install dangles after this call.
  remove();
  char tmpl[] = "/tmp/fake_fb_XXXXXX";
  int fd = mkstemp(tmpl);
  if (fd < 0 || ftruncate(fd, smem_len) != 0) std::abort();
  struct stat st;
  fstat(fd, &st);
  close(fd);
  g_path = tmpl;
  g_inode = st.st_ino;
  g_dev = st.st_dev;
  g_device = new Device;
  g_device->var.xres = xres;
  g_device->var.yres = yres;
  g_device->var.xres_virtual = xres;
  // Two frames are reported even when smem_len holds only one.
  g_device->var.yres_virtual = yres * 2;
  g_device->var.bits_per_pixel = bits_per_pixel;
  g_device->var.red = {0, 8, 0};
  g_device->var.green = {8, 8, 0};
  g_device->var.blue = {16, 8, 0};
  g_device->fix.line_length = line_length;
  g_device->fix.smem_len = smem_len;
  return g_device;
}

const std::string& path() { return g_path; }

// Harmless with nothing installed. Descriptors still open on the file stop matching is_device, so
// their ioctls then go to the kernel.
void remove() {
  if (!g_path.empty()) unlink(g_path.c_str());
  g_path.clear();
  delete g_device;
  g_device = nullptr;
}

}  // namespace fake_fb

extern "C" int open(const char* file, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  if (std::strcmp(file, "/dev/graphics/fb0") == 0) {
    if (fake_fb::g_device == nullptr) {
      errno = ENOENT;
      return -1;
    }
    file = fake_fb::g_path.c_str();
  }
  // A raw system call, because calling open here would re-enter this definition. AT_FDCWD keeps
  // relative paths relative to the working directory.
  return static_cast<int>(syscall(SYS_openat, AT_FDCWD, file, flags, mode));
}

extern "C" int ioctl(int fd, unsigned long request, ...) __THROW {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  using fake_fb::g_device;
  if (!fake_fb::is_device(fd)) return static_cast<int>(syscall(SYS_ioctl, fd, request, arg));
  switch (request) {
    case FBIOGET_VSCREENINFO:
      std::memcpy(arg, &g_device->var, sizeof g_device->var);
      return 0;
    case FBIOGET_FSCREENINFO:
      std::memcpy(arg, &g_device->fix, sizeof g_device->fix);
      return 0;
    case FBIOPUT_VSCREENINFO: {
      // Tested before recording, so a refused pan leaves no entry in pans.
      if (g_device->fail_pan) {
        errno = EINVAL;
        return -1;
      }
      fb_var_screeninfo v;
      std::memcpy(&v, arg, sizeof v);
      // Only the offset is kept and var stays as installed: with yres 10, showing the second
      // buffer records 10.
      g_device->pans.push_back(v.yoffset);
      return 0;
    }
    case FBIOBLANK:
      // FBIOBLANK carries an integer in the argument itself, so it is cast back, not dereferenced.
      g_device->blanks.push_back(static_cast<int>(reinterpret_cast<intptr_t>(arg)));
      return 0;
    default:
      errno = ENOTTY;
      return -1;
  }
}
