// The phone's display hardware as the profile's [display] describes it:
// "adf" serves the ADF device and the framebuffer fb0 beside it (as
// phones with ADF have both), "fb" the framebuffer alone, "none" neither.
// Both report to one Screen, which shows what was posted or panned last.
//
// State keys (shown, not for setting): display.source ("adf", "fb" or ""
// before anything was shown), display.buffer (the index of the shown
// buffer: the framebuffer's y offset in frames, or the ADF buffer's
// allocation order), display.blank (1 while blanked). For setting, with
// a framebuffer: display.fb.put_cost_ms, what FBIOPUT_VSCREENINFO takes
// from the next one on (the profile's [display.fb] put_cost_ms at start).
#pragma once

#include <memory>
#include <string>

#include "device.h"
#include "screen.h"

namespace vphone {

class AdfDevice;
class FramebufferNode;
class StateTree;

class Display : public Device {
 public:
  Display();
  ~Display() override;
  bool attach(PhoneContext& phone, std::string* error) override;
  void on_boot() override;
  void detach() override;

  Screen& screen() { return *screen_; }
  AdfDevice* adf() const { return adf_.get(); }
  FramebufferNode* framebuffer() const { return fb_.get(); }

 private:
  BridgeServer* bridge_ = nullptr;
  StateTree* state_ = nullptr;
  int watch_id_ = 0;
  std::string fb_path_;
  std::shared_ptr<Screen> screen_;
  std::shared_ptr<AdfDevice> adf_;
  std::shared_ptr<FramebufferNode> fb_;
};

}  // namespace vphone
