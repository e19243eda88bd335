// The viewer's frames through the phone's one PNG writer, for speed.
#include "png_encoder.h"

#include "png_writer.h"

namespace vphone {

bool encode_png(const ScreenImage& image, std::string* png, std::string* error) {
  if (image.width <= 0 || image.height <= 0 ||
      image.rgb.size() < static_cast<size_t>(image.width) * image.height * 3) {
    *error = "nothing is shown on the screen yet";
    return false;
  }
  return encode_png(image.width, image.height, image.rgb.data(), PngEffort::kFast, png, error);
}

}  // namespace vphone
