/*
 * Turns the [display] table into a DisplayProfile, checking ranges and shapes on the way. The top
 * reader hands the fb and adf nodes to their own parsers, and the ADF parser passes its three
 * lists on to a topology parser. They write straight into the caller's profile and stop at the
 * first failure, so after a false return the profile may be partly filled. Sizes left at 0 pass
 * through here and are replaced by Display::attach, which knows the screen's size.
 */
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
  // The row length is not compared with xres here, because either may still be 0. Display::attach
  // does that once both are filled in.
  s.integer("line_length", &fb->line_length, 0, 65536);
  // The upper limit equals two frames of the longest row and greatest height allowed above: 2 *
  // 65536 * 8192 = 1 << 30.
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
  s.integer("ypanstep", &fb->ypanstep, 0, 8192);
  if (!s.finish()) return false;
  // Within 8 to 32 this leaves 8, 16, 24 and 32, so a pixel is a whole number of bytes. The
  // default of 32 passes, so a value refused here came from the table and its key can be looked
  // up.
  if (fb->bits_per_pixel % 8 != 0) {
    return s.fail(*node.as_table()->get("bits_per_pixel"), "bits_per_pixel", "must be a multiple of 8");
  }
  return true;
}

// [[display.adf.interfaces]] (primary), [[display.adf.engines]] (formats)
// and attachments = [[ENGINE, INTERFACE], ...], each optional.
bool parse_adf_topology(const toml::node* interfaces, const toml::node* engines,
                        const toml::node* attachments, AdfProfile* adf, const std::string& file,
                        std::string* e) {
  // An absent list is fine and gives a null array. One that is present must be an array of 1 to 16
  // tables and nothing else, which is what lets the loops below use as_table() without a check.
  auto tables = [&](const toml::node* list, const char* key, const toml::array** out) {
    const toml::array* a = list ? list->as_array() : nullptr;
    if (list && (!a || a->empty() || a->size() > 16 || !a->is_homogeneous(toml::node_type::table))) {
      return refuse_key(*list, std::string("display.adf.") + key, "must hold 1 to 16 tables", file, e);
    }
    *out = a;
    return true;
  };
  const toml::array* intf = nullptr;
  const toml::array* eng = nullptr;
  if (!tables(interfaces, "interfaces", &intf) || !tables(engines, "engines", &eng)) return false;
  if (intf) {
    for (const toml::node& item : *intf) {
      Section s(*item.as_table(), "display.adf.interfaces", file, e);
      AdfInterfaceProfile i;
      s.boolean("primary", &i.primary);
      if (!s.finish()) return false;
      adf->interfaces.push_back(i);
    }
  }
  if (eng) {
    for (const toml::node& item : *eng) {
      Section s(*item.as_table(), "display.adf.engines", file, e);
      AdfEngineProfile g;
      s.text_list("formats", false, &g.formats);
      if (!s.finish()) return false;
      for (const std::string& format : g.formats) {
        // The size counts bytes, so "RX24" passes and "RX2" does not.
        if (format.size() != 4) return s.fail(item, "formats", "must hold four-character format codes");
      }
      adf->engines.push_back(g);
    }
  }
  if (attachments) {
    const char* why = "must be a list of [engine, interface] pairs";
    const toml::array* list = attachments->as_array();
    if (!list) return refuse_key(*attachments, "display.adf.attachments", why, file, e);
    // Counted after both lists are read, since the pairs are checked against them. An empty list
    // stands for one built-in interface or engine, so with neither list given [0, 0] is the only
    // pair accepted.
    const int n_intf = adf->interfaces.empty() ? 1 : static_cast<int>(adf->interfaces.size());
    const int n_eng = adf->engines.empty() ? 1 : static_cast<int>(adf->engines.size());
    for (const toml::node& item : *list) {
      const toml::array* pair = item.as_array();
      if (!pair || pair->size() != 2 || !(*pair)[0].is_integer() || !(*pair)[1].is_integer()) {
        return refuse_key(item, "display.adf.attachments", why, file, e);
      }
      AdfAttachment a{static_cast<int>(*(*pair)[0].value<int64_t>()),
                      static_cast<int>(*(*pair)[1].value<int64_t>())};
      // Both indexes start at 0: with two engines and one interface, [1, 0] is accepted and [2, 0]
      // or [0, 1] is refused.
      if (a.engine < 0 || a.engine >= n_eng || a.interface < 0 || a.interface >= n_intf) {
        return refuse_key(item, "display.adf.attachments",
                          "names an engine or interface the device does not have", file, e);
      }
      adf->attachments.push_back(a);
    }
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
  s.integer("device_data_errno", &adf->device_data_errno, 0, 4095);
  const toml::node* interfaces = s.node("interfaces");
  const toml::node* engines = s.node("engines");
  const toml::node* attachments = s.node("attachments");
  if (!s.finish()) return false;
  // The default formats have four characters each, so one that fails was read from the table and
  // the "formats" key is there to point at.
  for (const std::string& format : adf->formats) {
    if (format.size() != 4) {
      return s.fail(*node.as_table()->get("formats"), "formats",
                    "must hold four-character format codes (\"" + format + "\" is not one)");
    }
  }
  return parse_adf_topology(interfaces, engines, attachments, adf, file, e);
}

}  // namespace

// The node must already be a table, as it is dereferenced unchecked. Both subsections are checked
// whatever the kind is, so a bad [display.adf] is refused even on an "fb" phone.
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
  // Runs after the subsections, so their errors are reported first. The default "adf" passes, so a
  // refused kind was written in the table.
  if (d.kind != "adf" && d.kind != "fb" && d.kind != "none") {
    return s.fail(*table.get("kind"), "kind", "must be \"adf\", \"fb\" or \"none\"");
  }
  return true;
}

}  // namespace vphone
