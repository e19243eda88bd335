// The cameras (see camera.h).
#include "camera.h"

#include <algorithm>

#include "camera_profile.h"
#include "hal_install.h"
#include "hal_service.h"
#include "log_daemon.h"

namespace vphone {

namespace {

constexpr const char* kModuleDir = "/system/lib/hw";
constexpr const char* kSocketPath = "/dev/socket/vphone_camera";
constexpr const char* kPictureDir = "/data/camera";
constexpr int kInfo = 4;
constexpr int kError = 6;

const char* const kNames[Camera::kCameras] = {"BACK", "FRONT", "BACK AUX", "FRONT AUX"};

// A platform name that can be part of a file name.
bool plain_name(const std::string& name) {
  // The name ends up inside a path, so it must stay one path component: "../lib" is refused for
  // its slash. An empty name is refused here as well, though attach only asks about non-empty
  // ones.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

Camera::Camera() : service_(std::make_unique<HalService>()) {}

// Runs detach again even after an explicit detach or a failed attach, so stopping the service must
// be possible when it is not running. The request callback holds this object's address and must
// not outlive it.
Camera::~Camera() { detach(); }

// Prepares everything a request needs before the service starts: handle uses state_, log_ and
// root_, and a request can come in as soon as the socket is served. On failure it returns false
// with the reason in *error, and steps already done, such as removed modules, are not undone.
bool Camera::attach(PhoneContext& phone, std::string* error) {
  const CameraProfile& p = phone.profile.section<CameraProfile>();
  state_ = &phone.state;
  log_ = &phone.log;
  root_ = phone.root;
  init_error_ = p.init_error;
  for (int id = 0; id < kCameras; ++id) {
    std::string prefix = "camera." + std::to_string(id) + ".";
    // The profile's list only supplies the default of the key. handle reads the key at each init,
    // so changing it later takes effect at the next start of the camera.
    bool fails = std::find(p.fail_init.begin(), p.fail_init.end(), id) != p.fail_init.end();
    state_->declare_default(prefix + "fail", fails ? "1" : "0", KeyType::flag());
    state_->declare(prefix + "open", "0", KeyType::flag().output());
    state_->declare(prefix + "preview", "0", KeyType::flag().output());
    state_->declare(prefix + "captures", "0", KeyType::integer(0, 1LL << 40).output());
    state_->declare(prefix + "picture", "", KeyType::text().output());
  }

  // Only this model lays camera modules into /system/lib/hw: a module of an
  // earlier start under another platform name goes.
  std::vector<std::string> names;
  if (!phone.root.list_dir(kModuleDir, &names, error)) return false;
  for (const std::string& name : names) {
    // "camera." and ".so" take 10 characters together, so more than 10 means there is a platform
    // name between them. "camera.so" has 9 and stays, although both the prefix and the suffix
    // match by sharing a dot.
    if (name.rfind("camera.", 0) == 0 && name.size() > 10 && name.compare(name.size() - 3, 3, ".so") == 0) {
      remove_hal_file(phone.root, std::string(kModuleDir) + "/" + name);
    }
  }
  auto platform = phone.profile.properties.find("ro.board.platform");
  std::string board = platform == phone.profile.properties.end() ? "" : platform->second;
  // With "missing" or without a platform name nothing is installed, and attach still goes on to
  // start the service. The removal above has already cleared any earlier module.
  if (p.module != "missing" && !board.empty()) {
    if (!plain_name(board)) {
      *error = "camera: ro.board.platform \"" + board + "\" cannot name a module file";
      return false;
    }
    std::string built = p.module == "no-init"      ? "camera-no-init.so"
                        : p.module == "no-capture" ? "camera-no-capture.so"
                                                   : "camera.so";
    std::string to = std::string(kModuleDir) + "/camera." + board + ".so";
    if (!install_hal_file(phone.root, phone.bin_dir, built, to, error)) return false;
  }
  return service_->start(phone.root, kSocketPath,
                         [this](const std::string& request) { return handle(request); }, error);
}

void Camera::on_boot() {
  // The module goes with the program's process: every camera is released.
  if (!state_) return;
  // Only the two keys that describe a running module are reset. The fail switch, the capture count
  // and the last picture survive a boot, and so do the preview numbers in the log.
  for (int id = 0; id < kCameras; ++id) {
    for (const char* what : {"open", "preview"}) {
      if (get(id, what) != "0") set(id, what, "0");
    }
  }
}

void Camera::detach() { service_->stop(); }

void Camera::set(int camera, const char* what, const std::string& value) {
  state_->set("camera." + std::to_string(camera) + "." + what, value, nullptr);
}

std::string Camera::get(int camera, const char* what) const {
  return state_->get("camera." + std::to_string(camera) + "." + what);
}

// Checks the camera id first, then picks the verb together with its exact word count, so "init 2
// extra" matches nothing and gets the final error. Replies are one line, starting with "ok" or
// "error".
std::string Camera::handle(const std::string& request) {
  std::vector<std::string> words = split_request(request);
  int id = -1;
  if (words.size() < 2 || !parse_request_int(words[1], &id)) return "error -22";
  if (id < 0 || id >= kCameras) return "error -19";  // no such camera
  // Held until the reply is built, because the preview numbers and the capture count are read,
  // changed and written back in separate steps.
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string& verb = words[0];
  const std::string tag = "camera";
  const std::string who = "camera " + std::to_string(id) + ": ";
  if (verb == "init" && words.size() == 2) {
    // Answered before anything changes: a refused start leaves the open key alone and uses up no
    // preview number.
    if (get(id, "fail") == "1") {
      log_->add(kError, tag, who + "does not start (" + std::to_string(init_error_) + ")\n");
      return "error " + std::to_string(init_error_);
    }
    if (get(id, "open") != "1") set(id, "open", "1");
    // Raised only here, so the frame and stop messages that follow carry the number of the init
    // before them. A second init without a close counts as a new preview of a camera that is
    // already open.
    ++previews_[id];
    log_->add(kInfo, tag, who + "preview " + std::to_string(previews_[id]) + " started\n");
    return std::string("ok ") + kNames[id];
  }
  if (verb == "frame" && words.size() == 2) {
    set(id, "preview", "1");
    log_->add(kInfo, tag, who + "preview " + std::to_string(previews_[id]) + " on the screen\n");
    return "ok";
  }
  if (verb == "stop" && words.size() == 2) {
    if (get(id, "preview") != "0") set(id, "preview", "0");
    log_->add(kInfo, tag, who + "preview " + std::to_string(previews_[id]) + " stopped\n");
    return "ok";
  }
  // Only proposes a path: nothing is created or counted until "saved", so two captures with no
  // file written between them get the same path. With no captures counted and camera2_1.png
  // already there, camera 2 tries 1, finds it taken and answers camera2_2.png.
  if (verb == "capture" && words.size() == 2) {
    // The next number not taken by a picture already in the partition.
    int number = 0;
    parse_request_int(get(id, "captures"), &number);
    std::string path;
    std::error_code ec;
    do {
      ++number;
      path = std::string(kPictureDir) + "/camera" + std::to_string(id) + "_" + std::to_string(number) + ".png";
    } while (root_.stat(path) && number < 100000);
    return "ok " + path;
  }
  if (verb == "saved" && words.size() == 3) {
    const std::string& path = words[2];
    struct stat st;
    // The prefix is compared with its slash, so "/data/camera2/a.png" does not pass. Any ".." is
    // refused, even in a path that leads back to a real picture. The file type is read last, once
    // stat has filled st.
    if (path.rfind(std::string(kPictureDir) + "/", 0) != 0 || path.find("..") != std::string::npos ||
        !root_.stat(path, &st) || !S_ISREG(st.st_mode)) {
      return "error -2";
    }
    // Counts saved pictures, not file numbers: saving camera2_2.png as the first picture makes the
    // count 1. The next capture then starts at 2 and skips the files it finds.
    int count = 0;
    parse_request_int(get(id, "captures"), &count);
    set(id, "captures", std::to_string(count + 1));
    set(id, "picture", path);
    log_->add(kInfo, tag, who + "picture saved as " + path + "\n");
    return "ok";
  }
  if (verb == "capture-failed" && words.size() == 2) {
    log_->add(kError, tag, who + "picture could not be saved\n");
    return "ok";
  }
  if (verb == "close" && words.size() == 2) {
    // Preview is cleared before open, so a close without a stop never shows a closed camera that
    // is still previewing.
    if (get(id, "preview") != "0") set(id, "preview", "0");
    if (get(id, "open") != "0") set(id, "open", "0");
    log_->add(kInfo, tag, who + "released\n");
    return "ok";
  }
  return "error -22";
}

}  // namespace vphone
