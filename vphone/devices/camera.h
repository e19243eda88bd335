// The phone's four cameras behind the platform camera module
// (/system/lib/hw/camera.<ro.board.platform>.so, built from
// vphone/hal/camera). The module draws the preview itself; it asks this
// model over /dev/socket/vphone_camera whether a camera starts, what it is
// called, and where a picture goes, and tells it what happened:
//
//   init N         -> "ok NAME" | "error CODE"   (the camera starts or not)
//   frame N        -> "ok"    the first preview frame is on the screen
//   stop N         -> "ok"    the preview stopped
//   capture N      -> "ok PATH"  where the next picture is saved
//   saved N PATH   -> "ok"    the picture is written
//   close N        -> "ok"    the camera is released
//
// Mimics what the module reports of its sensors. Faithful: a camera that
// fails to start answers a non-zero code and shows nothing; pictures are
// files in the phone's data partition, kept across reboots. Simplified:
// there is no sensor, exposure or focus; the pictures are the module's
// synthetic preview frames.
//
// The profile's [camera] module picks the module build: "present", "missing"
// (no file: the program's dlopen fails), "no-init" (without
// eng_tst_camera_init), "no-capture" (only init and deinit). [camera]
// fail_init lists the cameras that do not start, init_error what init then
// returns. State keys per camera N (0 back, 1 front, 2 back auxiliary,
// 3 front auxiliary): camera.N.fail (0/1, set to make it fail), and the
// outputs camera.N.open (0/1, from init to close), camera.N.preview (0/1,
// frames on the screen), camera.N.captures (pictures saved) and
// camera.N.picture (the last picture's phone path). The log (tag "camera")
// numbers each camera's previews: "camera 0: preview 2 on the screen".
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "device.h"

namespace vphone {

class HalService;

class Camera : public Device {
 public:
  static constexpr int kCameras = 4;

  Camera();
  ~Camera() override;
  bool attach(PhoneContext& phone, std::string* error) override;
  void on_boot() override;
  void detach() override;

  // The reply to one request line of the module.
  std::string handle(const std::string& request);

 private:
  void set(int camera, const char* what, const std::string& value);
  std::string get(int camera, const char* what) const;

  StateTree* state_ = nullptr;
  LogDaemon* log_ = nullptr;
  PhoneRoot root_;
  int init_error_ = -1;
  int previews_[kCameras] = {};  // previews started since the phone started, for the log
  std::mutex mutex_;  // one request at a time changes a camera's keys
  std::unique_ptr<HalService> service_;
};

}  // namespace vphone
