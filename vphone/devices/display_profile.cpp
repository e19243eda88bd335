#include "display_profile.h"

namespace vphone {

namespace {

bool parse_framebuffer(const toml::node& node, FramebufferProfile* fb, const std::string& file,
                       std::string* e) {
  if (!node.is_table()) {
    return refuse_key(node, "display.fb", "must be a table ([display.fb])", file, e);
  }
  Section s(*node.as_table(), "display.fb", file, e);
  s.integer("xres", &fb->xres, 0, 8192);
  s.integer("yres", &fb->yres, 0, 8192);
  s.integer("bits_per_pixel", &fb->bits_per_pixel, 8, 32);
  s.integer("line_length", &fb->line_length, 0, 65536);
  s.long_integer("memory", &fb->memory, 0, 1LL << 30);
  s.integer("red_offset", &fb->red_offset, 0, 31);
  s.integer("green_offset", &fb->green_offset, 0, 31);
  s.integer("blue_offset", &fb->blue_offset, 0, 31);
  s.integer("transp_offset", &fb->transp_offset, 0, 31);
  s.integer("red_length", &fb->red_length, 0, 32);
  s.integer("green_length", &fb->green_length, 0, 32);
  s.integer("blue_length", &fb->blue_length, 0, 32);
  s.integer("transp_length", &fb->transp_length, 0, 32);
  s.integer("frames", &fb->frames, 0, 64);
  s.integer("put_cost_ms", &fb->put_cost_ms, 0, 1000);
  s.integer("vsync_hz", &fb->vsync_hz, 0, 1000);
  if (!s.finish()) return false;
  if (fb->bits_per_pixel % 8 != 0) {
    return s.fail(*node.as_table()->get("bits_per_pixel"), "bits_per_pixel", "must be a multiple of 8");
  }
  return true;
}

bool parse_adf(const toml::node& node, AdfProfile* adf, const std::string& file, std::string* e) {
  if (!node.is_table()) {
    return refuse_key(node, "display.adf", "must be a table ([display.adf])", file, e);
  }
  Section s(*node.as_table(), "display.adf", file, e);
  s.integer("width", &adf->width, 0, 8192);
  s.integer("height", &adf->height, 0, 8192);
  s.boolean("primary", &adf->primary);
  s.text_list("formats", false, &adf->formats);
  s.boolean("attach_already", &adf->attach_already);
  s.integer("max_buffers", &adf->max_buffers, 0, 64);
  s.integer("pitch_padding", &adf->pitch_padding, 0, 4096);
  if (!s.finish()) return false;
  for (const std::string& format : adf->formats) {
    if (format.size() != 4) {
      return s.fail(*node.as_table()->get("formats"), "formats",
                    "must hold four-character format codes (\"" + format + "\" is not one)");
    }
  }
  return true;
}

}  // namespace

bool read_display_profile(const toml::node& node, DisplayProfile* out, const std::string& file,
                          std::string* e) {
  const toml::table& table = *node.as_table();
  Section s(table, "display", file, e);
  DisplayProfile& d = *out;
  s.string("kind", &d.kind);
  if (const toml::node* fb = s.node("fb")) {
    if (!parse_framebuffer(*fb, &d.fb, file, e)) return false;
  }
  if (const toml::node* adf = s.node("adf")) {
    if (!parse_adf(*adf, &d.adf, file, e)) return false;
  }
  if (!s.finish()) return false;
  if (d.kind != "adf" && d.kind != "fb" && d.kind != "none") {
    return s.fail(*table.get("kind"), "kind", "must be \"adf\", \"fb\" or \"none\"");
  }
  return true;
}

}  // namespace vphone
