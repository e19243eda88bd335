// The sensor hub's calibration attributes (see sensor_hub.h).
#include "sensor_hub_device.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "state_tree.h"
#include "sysfs.h"

namespace vphone {

namespace {

constexpr const char* kDir = "/class/zelk_sensorhub/sensor_hub";
constexpr size_t kMaxCommand = 64;

// A decimal integer of at most 6 digits with an optional sign.
bool number(const std::string& word, int* out) {
  size_t start = (!word.empty() && word[0] == '-') ? 1 : 0;
  // Refuses an empty word and a lone "-". Six digits at most also keep the value well inside an
  // int for atoi.
  if (word.size() <= start || word.size() > start + 6) return false;
  if (word.find_first_not_of("0123456789", start) != std::string::npos) return false;
  *out = std::atoi(word.c_str());
  return true;
}

}  // namespace

// Parses the whole line before it touches type_ or status_, so a refused command leaves the model
// as it was. For a sensor without a fault, "0 5", "1 5" and "3 5" take the status to 1, 2 and 0.
bool SensorHubCalibration::command(const std::string& bytes) {
  if (bytes.size() > kMaxCommand) return false;
  std::string text = bytes;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  std::istringstream in(text);
  std::string word;
  int fields[3] = {0, 0, 0};
  int count = 0;
  while (in >> word) {
    // The count is tested first, so a fourth word is refused before it could index past fields[2].
    if (count == 3 || !number(word, &fields[count])) return false;
    ++count;
  }
  if (count < 2) return false;
  const int step = fields[0];
  const int type = fields[1];
  auto it = profile_.faults.find(type);
  const std::string fault = it == profile_.faults.end() ? "" : it->second;
  type_ = type;
  switch (step) {
    case 0: status_ = 1; break;
    case 1: status_ = fault == "stuck" ? 0 : 2; break;
    case 3: status_ = fault == "fails" ? 1 : 0; break;
    // Another step number is accepted and keeps the status, but type_ has already moved to the
    // sensor it names, which decides whether data() applies the "empty" fault.
    default: break;
  }
  return true;
}

std::string SensorHubCalibration::data() const {
  auto it = profile_.faults.find(type_);
  if (it != profile_.faults.end() && it->second == "empty") return "";
  return std::to_string(status_) + "\n";
}

bool SensorHub::attach(PhoneContext& phone, std::string* error) {
  const SensorHubProfile& p = phone.profile.section<SensorHubProfile>();
  // A phone without the hub still attaches successfully; it just gets no state keys and no
  // attributes.
  if (!p.present) return true;
  state_ = &phone.state;
  model_ = std::make_unique<SensorHubCalibration>(p);
  state_->declare("sensorhub.command", "", KeyType::text().output());
  state_->declare("sensorhub.status", model_->data());
  const std::string dir = kDir;
  // With command = false the && stops before add_attribute, so this is not taken for a failure and
  // calibrator_data is still added below.
  if (p.command &&
      !phone.sysfs.add_attribute(dir + "/calibrator_cmd", 0220, nullptr, [this](const std::string& bytes) {
        // The lock keeps the recorded command, the model's step and the published status together
        // when two writers come at once.
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before it is checked, so the history also holds commands that are then refused
        // with EINVAL; those leave sensorhub.status alone.
        state_->set("sensorhub.command", bytes, nullptr);
        if (!model_->command(bytes)) return -EINVAL;
        state_->set("sensorhub.status", model_->data(), nullptr);
        return static_cast<int>(bytes.size());
      })) {
    *error = "sensor hub: cannot declare " + dir + "/calibrator_cmd";
    return false;
  }
  // The status shown is the state key's, so that a scenario or the viewer
  // can put the hub into any status; writes are taken and change nothing.
  if (!phone.sysfs.add_attribute(dir + "/calibrator_data", 0660,
                                 [this] { return state_->get("sensorhub.status"); },
                                 [](const std::string& bytes) { return static_cast<int>(bytes.size()); })) {
    *error = "sensor hub: cannot declare " + dir + "/calibrator_data";
    return false;
  }
  return true;
}

}  // namespace vphone
