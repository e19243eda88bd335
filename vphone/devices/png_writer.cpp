// PNG encoding with libpng's write callbacks into a string.
#include "png_writer.h"

#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace vphone {

namespace {

// libpng hands over the encoded bytes in pieces; the io pointer is the string given to
// png_set_write_fn.
void append(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), length);
}

// Does nothing, as the bytes are already in the string, but must exist: given null, libpng would
// use its own flush, which expects a FILE.
void flush(png_structp) {}

}  // namespace

// `png_out` is assigned only after the whole image is encoded, so a failure leaves the caller's
// string as it was.
bool encode_png(int width, int height, const uint8_t* rgb, PngEffort effort, std::string* png_out,
                std::string* error) {
  if (width <= 0 || height <= 0 || rgb == nullptr) {
    *error = "nothing is shown on the screen yet";
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) {
    *error = "out of memory";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    *error = "out of memory";
    return false;
  }
  std::string out;
  out.reserve(64 * 1024);
  // libpng reports its errors by longjmp; nothing with a destructor is
  // created between here and the end.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    *error = "the PNG could not be written";
    return false;
  }
  png_set_write_fn(png, &out, append, flush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // These settings must come before the first row is written. The "up" filter stores each byte as
  // its difference from the one above, so equal rows become zeros, which compress quickly.
  if (effort == PngEffort::kFast) {
    png_set_compression_level(png, Z_BEST_SPEED);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  }
  png_write_info(png, info);
  // Rows are packed without padding: at width 100 a row takes 300 bytes and row 2 starts at byte
  // 600.
  const size_t stride = static_cast<size_t>(width) * 3;
  for (int y = 0; y < height; ++y) png_write_row(png, const_cast<png_bytep>(rgb + stride * y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  *png_out = std::move(out);
  return true;
}

bool write_png(const std::string& path, int width, int height, const uint8_t* rgb, PngEffort effort,
               std::string* error) {
  std::string png;
  // Encoding comes before opening, so an image that cannot be encoded does not truncate an
  // existing file.
  if (!encode_png(width, height, rgb, effort, &png, error)) return false;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
  // fclose stands first so that the file is closed even after a short write. Its result counts
  // too, because buffered bytes may reach the disk only here.
  ok = std::fclose(f) == 0 && ok;
  if (!ok) *error = path + ": " + std::strerror(errno);
  return ok;
}

}  // namespace vphone
