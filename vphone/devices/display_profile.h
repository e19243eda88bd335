// The display's profile section ([display], [display.fb], [display.adf]):
// which hardware there is and how it behaves.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "section.h"

namespace vphone {

// The display hardware ([display], [display.fb], [display.adf]); see the
// display section of vphone/README.md.
struct FramebufferProfile {
  int xres = 0, yres = 0;     // visible resolution; 0: the screen's size
  int bits_per_pixel = 32;
  int line_length = 0;        // bytes per row; 0: xres * bits_per_pixel / 8
  long long memory = 0;       // smem_len in bytes; 0: two frames
  int red_offset = 0, green_offset = 8, blue_offset = 16, transp_offset = 24;
  int red_length = 8, green_length = 8, blue_length = 8, transp_length = 8;
  int frames = 0;             // yres_virtual in frames; 0: as many as the memory holds
  int put_cost_ms = 0;        // how long FBIOPUT_VSCREENINFO takes before it answers
  int vsync_hz = 0;           // FBIOPUT_VSCREENINFO waits for the next vsync at this rate; 0: no wait
  int ypanstep = 1;           // 0: the driver cannot pan (a y offset other than 0 is EINVAL)
};

// The interfaces, overlay engines and attachments of the ADF device. An
// empty list stands for the one-interface, one-engine device that
// `primary` and `formats` describe, with the engine attached to interface 0.
struct AdfInterfaceProfile {
  bool primary = true;
};
struct AdfEngineProfile {
  std::vector<std::string> formats;
};
struct AdfAttachment {
  int engine = 0, interface = 0;
};

struct AdfProfile {
  int width = 0, height = 0;      // the interface's current mode; 0: the screen's size
  bool primary = true;            // interface flag bit 0
  std::vector<std::string> formats = {"RX24", "AB24"};  // the overlay engine's formats
  bool attach_already = false;    // ADF_ATTACH answers EALREADY
  int max_buffers = 8;            // ADF_SIMPLE_BUFFER_ALLOC beyond these fails (ENOMEM)
  int pitch_padding = 0;          // bytes added to each allocated row
  std::vector<AdfInterfaceProfile> interfaces;  // adf-interface0.N
  std::vector<AdfEngineProfile> engines;        // adf-overlay-engine0.N
  std::vector<AdfAttachment> attachments;       // engine -> interface pairs
  int device_data_errno = 0;      // ADF_GET_DEVICE_DATA fails with this error number
};

struct DisplayProfile {
  std::string kind = "adf";  // "adf" (ADF and fb0), "fb" (fb0 only), "none"
  FramebufferProfile fb;
  AdfProfile adf;
};

// Reads [display] into `out`; the message names the file, line and key.
bool read_display_profile(const toml::node& node, DisplayProfile* out, const std::string& file,
                          std::string* error);

}  // namespace vphone
