// The camera module of the virtual phone (/system/lib/hw/camera.<platform>.so),
// with the four factory entry points the factory test calls:
//
//   eng_tst_camera_init(id, backend, surface)  starts the preview of camera
//       id (0 back, 1 front, 2 back auxiliary, 3 front auxiliary): a thread
//       draws a moving picture that names the camera into the preview area
//       of the surface and presents it through the backend; 0 on success.
//   eng_tst_camera_deinit()    stops the preview.
//   eng_camera_capture(0)      takes a picture with the open camera and
//                              saves it as a PNG in /data/camera/.
//   eng_test_camera_close()    releases the camera.
//
// Mimics a platform camera module's factory interface. Faithful: the
// calling contract (id, backend, surface; 0 on success, non-zero when the
// camera does not start), a preview that keeps running on its own thread
// while the caller waits for keys, capture after the preview was stopped,
// close releasing the sensor. Simplified: there is no sensor; the picture
// is synthetic (scrolling colour bars, a bouncing square, the camera's
// name in block letters), and which camera exists or fails is vphone's
// camera model's answer over /dev/socket/vphone_camera
// (vphone/devices/camera.h).
//
// The preview area is the surface between the title bar and the button
// bar, so the caller's title and buttons stay as drawn. The caller's
// backend flips between its buffers and the caller keeps drawing into the
// surface it holds, so each preview frame is drawn into every buffer the
// backend has handed out and presented with two flips: the backend ends a
// frame on the buffer it started on, and the caller's next own flip
// presents the caller's buffer, not one it does not hold.
//
// Build variants (the profile's [camera] module): CAMERA_NO_INIT has no
// eng_tst_camera_init; CAMERA_NO_CAPTURE has only init and deinit.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "graphics/graphics.h"
#include "hal_client.h"

// The reduced builds leave some of the helpers below without a caller.
#if defined(CAMERA_NO_INIT) || defined(CAMERA_NO_CAPTURE)
#pragma GCC diagnostic ignored "-Wunused-function"
#endif

namespace {

// ---- constants ----
constexpr const char* kSocket = "/dev/socket/vphone_camera";
constexpr int kTitleBar = 70;
constexpr int kMargin = 16;
constexpr auto kFrameTime = std::chrono::milliseconds(100);
constexpr int kMaxSurfaces = 4;
constexpr size_t kMaxName = 24;

// 5x7 block letters, one byte per row, bit 4 the leftmost column.
struct Glyph {
  char c;
  uint8_t rows[7];
};
constexpr Glyph kGlyphs[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}}, {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}}, {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}}, {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}}, {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}}, {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}}, {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
};

// ---- state ----
// The picture of one frame, RGB, the size of the preview area.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

struct Preview {
  int camera = -1;             // the open camera, -1 when released
  std::string name;            // its name, drawn in the picture
  DisplayBackend* backend = nullptr;
  DrawSurface* surfaces[kMaxSurfaces] = {};
  int surface_count = 0;
  int x = 0, y = 0;            // the preview area on the surface
  Picture last;                // the frame shown last (guarded by lock)
  unsigned frame = 0;          // frames drawn since the camera opened
  std::thread thread;
  std::atomic<bool> running{false};
  std::mutex lock;
};

Preview g_preview;

int ask(char* reply, size_t size, const char* fmt, int camera) {
  return vphone_hal::request(kSocket, reply, size, fmt, camera);
}

// ---- picture ----
const Glyph* glyph_for(char c) {
  for (const Glyph& g : kGlyphs) {
    if (g.c == c) return &g;
  }
  return nullptr;
}

void put(Picture& p, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
  if (x < 0 || y < 0 || x >= p.width || y >= p.height) return;
  uint8_t* px = &p.rgb[(static_cast<size_t>(y) * p.width + x) * 3];
  px[0] = r;
  px[1] = g;
  px[2] = b;
}

void fill(Picture& p, int x1, int y1, int x2, int y2, uint8_t r, uint8_t g, uint8_t b) {
  for (int y = y1; y < y2; ++y) {
    for (int x = x1; x < x2; ++x) put(p, x, y, r, g, b);
  }
}

// One line of block letters centred at row `top`, at most `width` wide.
void letters(Picture& p, const std::string& text, int top, int max_scale) {
  int cells = static_cast<int>(text.size()) * 6;
  if (cells == 0) return;
  int scale = (p.width - 2 * kMargin) / cells;
  if (scale > max_scale) scale = max_scale;
  if (scale < 1) return;
  int left = (p.width - cells * scale) / 2;
  for (size_t i = 0; i < text.size(); ++i) {
    const Glyph* g = glyph_for(text[i]);
    if (!g) continue;
    for (int row = 0; row < 7; ++row) {
      for (int col = 0; col < 5; ++col) {
        if (!(g->rows[row] & (0x10 >> col))) continue;
        int x = left + (static_cast<int>(i) * 6 + col) * scale;
        int y = top + row * scale;
        fill(p, x, y, x + scale, y + scale, 255, 255, 255);
      }
    }
  }
}

// The frame `frame` of camera `camera`: colour bars scrolling sideways, a
// square bouncing through the picture, and the camera's name.
void render(Picture& p, int camera, const std::string& name, unsigned frame) {
  static const uint8_t kBars[7][3] = {{192, 192, 192}, {192, 192, 0}, {0, 192, 192}, {0, 192, 0},
                                      {192, 0, 192},   {192, 0, 0},   {0, 0, 192}};
  int bar = p.width / 7 > 0 ? p.width / 7 : 1;
  int shift = static_cast<int>(frame * 6 % static_cast<unsigned>(bar * 7));
  for (int x = 0; x < p.width; ++x) {
    const uint8_t* c = kBars[((x + shift) / bar) % 7];
    for (int y = 0; y < p.height; ++y) {
      uint8_t* px = &p.rgb[(static_cast<size_t>(y) * p.width + x) * 3];
      px[0] = c[0];
      px[1] = c[1];
      px[2] = c[2];
    }
  }
  int side = p.width / 6;
  int range_x = p.width - side > 1 ? p.width - side : 1;
  int range_y = p.height - side > 1 ? p.height - side : 1;
  int bx = static_cast<int>(frame * 9 % static_cast<unsigned>(2 * range_x));
  int by = static_cast<int>(frame * 7 % static_cast<unsigned>(2 * range_y));
  if (bx >= range_x) bx = 2 * range_x - bx;
  if (by >= range_y) by = 2 * range_y - by;
  fill(p, bx, by, bx + side, by + side, 16, 16, 16);
  fill(p, 0, p.height / 3, p.width, p.height / 3 + p.height / 4, 24, 24, 48);
  letters(p, name, p.height / 3 + p.height / 32, 12);
  letters(p, "CAMERA " + std::to_string(camera), p.height / 3 + p.height / 7, 8);
}

// ---- presenting ----
void remember(DrawSurface* s) {
  if (!s) return;
  for (int i = 0; i < g_preview.surface_count; ++i) {
    if (g_preview.surfaces[i] == s) return;
  }
  if (g_preview.surface_count < kMaxSurfaces) g_preview.surfaces[g_preview.surface_count++] = s;
}

void blit(const Picture& p, DrawSurface* s) {
  for (int row = 0; row < p.height; ++row) {
    int y = g_preview.y + row;
    if (y < 0 || y >= s->height) continue;
    uint8_t* out = s->data + static_cast<size_t>(y) * s->stride + static_cast<size_t>(g_preview.x) * 4;
    const uint8_t* in = &p.rgb[static_cast<size_t>(row) * p.width * 3];
    for (int col = 0; col < p.width && g_preview.x + col < s->width; ++col) {
      out[col * 4] = in[col * 3];
      out[col * 4 + 1] = in[col * 3 + 1];
      out[col * 4 + 2] = in[col * 3 + 2];
    }
  }
}

void present(const Picture& p) {
  for (int i = 0; i < g_preview.surface_count; ++i) blit(p, g_preview.surfaces[i]);
  for (int flip = 0; flip < 2; ++flip) {
    DrawSurface* next = g_preview.backend->flip(g_preview.backend);
    if (next && next->data && next->bytes_per_pixel == 4) {
      int before = g_preview.surface_count;
      remember(next);
      if (g_preview.surface_count != before) blit(p, next);
    }
  }
}

void preview_thread(int camera, std::string name, int width, int height) {
  Picture picture;
  picture.width = width;
  picture.height = height;
  picture.rgb.assign(static_cast<size_t>(width) * height * 3, 0);
  bool told = false;
  while (g_preview.running.load()) {
    render(picture, camera, name, g_preview.frame++);
    present(picture);
    {
      std::lock_guard<std::mutex> hold(g_preview.lock);
      g_preview.last = picture;
    }
    if (!told) {
      char reply[64];
      ask(reply, sizeof reply, "frame %d", camera);
      told = true;
    }
    std::this_thread::sleep_for(kFrameTime);
  }
}

void stop_preview() {
  if (!g_preview.thread.joinable()) return;
  g_preview.running = false;
  g_preview.thread.join();
  char reply[64];
  ask(reply, sizeof reply, "stop %d", g_preview.camera);
}

bool surface_usable(const DrawSurface* s) {
  return s && s->data && s->bytes_per_pixel == 4 && s->width > 2 * kMargin &&
         s->height > kTitleBar + 2 * kMargin + s->height / 8 && s->stride >= s->width * 4;
}

// ---- capture ----
void put_be32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// The PNG chunk checksum (CRC-32, polynomial 0xEDB88320).
uint32_t crc32_of(const uint8_t* data, size_t length) {
  static uint32_t table[256];
  static std::once_flag made;
  std::call_once(made, [] {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[n] = c;
    }
  });
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// The picture's rows as a zlib stream of stored (uncompressed) deflate
// blocks: the module needs no compression library, so the phone's build
// and the workstation's write the same bytes.
std::vector<uint8_t> zlib_stored(const std::vector<uint8_t>& raw) {
  std::vector<uint8_t> out = {0x78, 0x01};
  size_t at = 0;
  do {
    const size_t n = std::min<size_t>(raw.size() - at, 65535);
    const bool last = at + n == raw.size();
    out.push_back(last ? 1 : 0);
    out.push_back(static_cast<uint8_t>(n & 0xFF));
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(~n & 0xFF));
    out.push_back(static_cast<uint8_t>((~n >> 8) & 0xFF));
    out.insert(out.end(), raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at + n));
    at += n;
  } while (at < raw.size());
  uint32_t a = 1, b = 0;  // Adler-32
  for (uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  put_be32(out, (b << 16) | a);
  return out;
}

void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  put_be32(out, static_cast<uint32_t>(data.size()));
  size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put_be32(out, crc32_of(out.data() + start, out.size() - start));
}

bool encode_png(const Picture& p, std::vector<uint8_t>* out) {
  std::vector<uint8_t> raw;
  raw.reserve(static_cast<size_t>(p.height) * (p.width * 3 + 1));
  for (int y = 0; y < p.height; ++y) {
    raw.push_back(0);
    const uint8_t* row = &p.rgb[static_cast<size_t>(y) * p.width * 3];
    raw.insert(raw.end(), row, row + p.width * 3);
  }
  const std::vector<uint8_t> packed = zlib_stored(raw);
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  out->assign(kSignature, kSignature + 8);
  std::vector<uint8_t> header;
  put_be32(header, static_cast<uint32_t>(p.width));
  put_be32(header, static_cast<uint32_t>(p.height));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, no interlace
  chunk(*out, "IHDR", header);
  chunk(*out, "IDAT", packed);
  chunk(*out, "IEND", {});
  return true;
}

// Writes the file whole under a temporary name and renames it, so that a
// picture is either all there or not at all.
bool save_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::string dir = path.substr(0, path.rfind('/'));
  mkdir(dir.c_str(), 0755);
  std::string temporary = path + ".part";
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  bool ok = done == bytes.size() && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok && rename(temporary.c_str(), path.c_str()) == 0) return true;
  unlink(temporary.c_str());
  return false;
}

// A path vphone names for a picture: under /data/camera/, one plain name.
bool picture_path_ok(const std::string& path) {
  const std::string dir = "/data/camera/";
  if (path.compare(0, dir.size(), dir) != 0 || path.size() == dir.size()) return false;
  std::string name = path.substr(dir.size());
  return name.find('/') == std::string::npos && name[0] != '.' && name.size() < 64;
}

}  // namespace

extern "C" {

#ifndef CAMERA_NO_INIT
[[gnu::visibility("default")]] int eng_tst_camera_init(int camera, DisplayBackend* backend,
                                                       DrawSurface* surface) {
  if (!backend || !backend->flip || !surface_usable(surface)) return -EINVAL;
  stop_preview();
  char reply[64];
  if (ask(reply, sizeof reply, "init %d", camera) < 0) return -ENODEV;
  if (std::strncmp(reply, "ok ", 3) != 0) {
    // "error CODE": the camera does not start; CODE is what a module
    // returns then (never 0).
    int code = std::strncmp(reply, "error ", 6) == 0 ? std::atoi(reply + 6) : -EIO;
    return code != 0 ? code : -EIO;
  }
  std::string name;
  for (const char* c = reply + 3; *c && name.size() < kMaxName; ++c) {
    char u = (*c >= 'a' && *c <= 'z') ? static_cast<char>(*c - 'a' + 'A') : *c;
    name += (glyph_for(u) || u == ' ') ? u : ' ';
  }
  if (g_preview.camera != camera) g_preview.frame = 0;
  g_preview.camera = camera;
  g_preview.name = name;
  g_preview.backend = backend;
  g_preview.surface_count = 0;
  remember(surface);
  g_preview.x = kMargin;
  g_preview.y = kTitleBar + kMargin;
  int width = surface->width - 2 * kMargin;
  int height = surface->height - surface->height / 8 - kMargin - g_preview.y;
  g_preview.running = true;
  g_preview.thread = std::thread(preview_thread, camera, name, width, height);
  return 0;
}
#endif

[[gnu::visibility("default")]] void eng_tst_camera_deinit() { stop_preview(); }

#ifndef CAMERA_NO_CAPTURE
[[gnu::visibility("default")]] void eng_camera_capture(int mode) {
  (void)mode;  // one capture mode: a full picture
  if (g_preview.camera < 0) return;
  Picture picture;
  {
    std::lock_guard<std::mutex> hold(g_preview.lock);
    picture = g_preview.last;
  }
  if (picture.rgb.empty()) return;  // nothing was ever shown to take
  char reply[128];
  if (ask(reply, sizeof reply, "capture %d", g_preview.camera) < 0 || std::strncmp(reply, "ok ", 3) != 0) {
    return;
  }
  std::string path = reply + 3;
  std::vector<uint8_t> png;
  if (!picture_path_ok(path) || !encode_png(picture, &png) || !save_file(path, png)) {
    ask(reply, sizeof reply, "capture-failed %d", g_preview.camera);
    return;
  }
  vphone_hal::request(kSocket, reply, sizeof reply, "saved %d %s", g_preview.camera, path.c_str());
}

[[gnu::visibility("default")]] void eng_test_camera_close() {
  stop_preview();
  if (g_preview.camera < 0) return;
  char reply[64];
  ask(reply, sizeof reply, "close %d", g_preview.camera);
  g_preview.camera = -1;
  std::lock_guard<std::mutex> hold(g_preview.lock);
  g_preview.last = Picture{};
}
#endif

}  // extern "C"
