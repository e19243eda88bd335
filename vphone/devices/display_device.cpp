// The display hardware: the screen and the nodes the profile asks for.
#include "display_device.h"

#include "adf_device.h"
#include "bridge.h"
#include "display_profile.h"
#include "framebuffer.h"
#include "numbers.h"
#include "state_tree.h"

namespace vphone {

Display::Display() = default;
Display::~Display() = default;

bool Display::attach(PhoneContext& phone, std::string* error) {
  bridge_ = &phone.bridge;
  screen_ = std::make_shared<Screen>(&phone.state);
  const DisplayProfile& d = phone.profile.section<DisplayProfile>();
  if (d.kind == "none") return true;
  FramebufferProfile fb = d.fb;
  if (fb.xres == 0) fb.xres = phone.profile.screen_width;
  if (fb.yres == 0) fb.yres = phone.profile.screen_height;
  if (fb.line_length == 0) fb.line_length = fb.xres * fb.bits_per_pixel / 8;
  if (fb.memory == 0) fb.memory = 2LL * fb.line_length * fb.yres;
  if (fb.line_length < fb.xres * fb.bits_per_pixel / 8) {
    *error = "[display.fb] line_length " + std::to_string(fb.line_length) + " is shorter than a row of " +
             std::to_string(fb.xres) + " pixels";
    return false;
  }
  fb_ = std::make_shared<FramebufferNode>(fb, screen_, d.kind == "fb");
  if (!fb_->create(error)) return false;
  state_ = &phone.state;
  state_->declare("display.fb.put_cost_ms", std::to_string(fb.put_cost_ms), KeyType::integer(0, 1000));
  watch_id_ = state_->watch("display.fb.put_cost_ms", [fb = fb_](const std::string&, const std::string& value) {
    // A text that is no cost in range leaves the driver as it is.
    int ms = 0;
    if (parse_int(value, 0, 1000, &ms)) fb->set_put_cost(ms);
  });
  fb_path_ = "/dev/graphics/fb0";
  if (!phone.bridge.add_node(phone.root, fb_path_, fb_, error)) return false;
  if (d.kind == "adf") {
    AdfProfile adf = d.adf;
    if (adf.width == 0) adf.width = phone.profile.screen_width;
    if (adf.height == 0) adf.height = phone.profile.screen_height;
    adf_ = std::make_shared<AdfDevice>(adf, screen_);
    if (!adf_->create(phone.bridge, phone.root, error)) return false;
  }
  return true;
}

void Display::on_boot() {
  // The display controller starts afresh: nothing posted, fb0 at its first
  // buffer. The panel of a phone without ADF shows fb0 from power-on.
  screen_->clear();
  if (adf_) adf_->reset();
  if (fb_) fb_->reset();
}

void Display::detach() {
  if (state_ && watch_id_) state_->unwatch(watch_id_);
  watch_id_ = 0;
  if (!bridge_) return;
  if (adf_) adf_->remove(*bridge_);
  if (fb_) bridge_->remove_node(fb_path_);
}

}  // namespace vphone
