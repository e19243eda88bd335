// The one PNG writer of the workstation side: RGB pixels to PNG bytes in
// memory or to a file, for the viewer's frames, scenario shots, the test
// report and the tools. libpng does the encoding.
#pragma once

#include <cstdint>
#include <string>

namespace vphone {

// kFast: the fastest zlib level and the "up" filter, which suits the
// program's flat screens (the viewer sends frames many times a second);
// kSmall: libpng's defaults, for files that are kept.
enum class PngEffort { kFast, kSmall };

// rgb holds width × height × 3 bytes, rows top to bottom. False (with a
// message) for an empty image or when libpng fails.
bool encode_png(int width, int height, const uint8_t* rgb, PngEffort effort, std::string* png,
                std::string* error);

// The same written to path (replaced when it exists).
bool write_png(const std::string& path, int width, int height, const uint8_t* rgb, PngEffort effort,
               std::string* error);

}  // namespace vphone
