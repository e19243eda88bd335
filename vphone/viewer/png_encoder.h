// Screen images as PNG bytes in memory, for the viewer's frames and
// screenshots. Frames are sent many times a second, so they are written
// for speed (fastest zlib level, the "up" filter, which suits the program's
// flat screens), not for the smallest file.
#pragma once

#include <string>

#include "screen.h"

namespace vphone {

// The image as an RGB PNG. False (with a message) for an empty image.
bool encode_png(const ScreenImage& image, std::string* png, std::string* error);

}  // namespace vphone
