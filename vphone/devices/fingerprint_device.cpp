// The fingerprint module (see fingerprint.h).
#include "fingerprint_device.h"

#include <climits>

#include "camera_profile.h"
#include "hal_install.h"
#include "hal_service.h"
#include "log_daemon.h"

namespace vphone {

namespace {

constexpr const char* kLibraryPath = "/system/lib/libfactorylib.so";
constexpr const char* kSocketPath = "/dev/socket/vphone_fingerprint";
constexpr int kInfo = 4;

// The order must match `results` in attach(), which pairs the two by index. The names serve twice:
// as suffixes of the state keys and as the call names that handle() accepts.
const char* const kSelfTests[] = {"spi_test", "interrupt_test", "reset_test", "deadpixel_test",
                                  "bubble_test"};

}  // namespace

Fingerprint::Fingerprint() : service_(std::make_unique<HalService>()) {}

// detach() may already have run by then, or attach() may never have started the service, so stop()
// is also called in those cases.
Fingerprint::~Fingerprint() { detach(); }

// The service is started last because its callback runs handle(), which needs `state_`, `log_` and
// the declared keys. The callback holds `this`, so the object must outlive the running service.
bool Fingerprint::attach(PhoneContext& phone, std::string* error) {
  const FingerprintProfile& p = phone.profile.section<FingerprintProfile>();
  state_ = &phone.state;
  log_ = &phone.log;
  no_finger_ = p.no_finger;
  const int results[] = {p.spi_test, p.interrupt_test, p.reset_test, p.deadpixel_test, p.bubble_test};
  for (size_t i = 0; i < std::size(kSelfTests); ++i) {
    std::string key = std::string("fingerprint.") + kSelfTests[i];
    state_->declare_default(key, std::to_string(results[i]), KeyType::integer(INT_MIN, INT_MAX));
  }
  state_->declare_default("finger.on", "0", KeyType::flag());
  state_->declare("fingerprint.powered", "0", KeyType::flag().output());
  state_->declare("fingerprint.call", "none", KeyType::text().output());

  const std::string library = kLibraryPath;
  if (p.library == "missing") {
    remove_hal_file(phone.root, library);
  } else {
    // Any value other than "missing" or "incomplete" installs the full library. Both builds go to
    // the same path on the phone.
    const char* built = p.library == "incomplete" ? "libfactorylib-incomplete.so" : "libfactorylib.so";
    if (!install_hal_file(phone.root, phone.bin_dir, built, library, error)) return false;
  }
  return service_->start(phone.root, kSocketPath,
                         [this](const std::string& request) { return handle(request); }, error);
}

void Fingerprint::on_boot() {
  // A restart of user space powers the module down with its process.
  if (state_ && state_->get("fingerprint.powered") != "0") state_->set("fingerprint.powered", "0", nullptr);
}

void Fingerprint::detach() { service_->stop(); }

// Answers "ok N" for a known call, even when N reports a failure, and "error ..." for a malformed
// or unknown one. With the module unpowered, "call spi_test" gives "ok -1"; after "call
// factory_init" it gives the number held in fingerprint.spi_test.
std::string Fingerprint::handle(const std::string& request) {
  std::vector<std::string> words = split_request(request);
  if (words.size() != 2 || words[0] != "call") return "error unknown request";
  const std::string& name = words[1];
  bool powered = state_->get("fingerprint.powered") == "1";
  int result = 0;
  if (name == "factory_init") {
    state_->set("fingerprint.powered", "1", nullptr);
  } else if (name == "factory_deinit") {
    state_->set("fingerprint.powered", "0", nullptr);
  } else if (name == "finger_detect") {
    bool finger = state_->get("finger.on") == "1";
    // Power is tested first, so a finger on an unpowered module still gives -1. Powered without a
    // finger, the answer is the profile's `no_finger` code.
    result = !powered ? -1 : finger ? 0 : no_finger_;
  } else {
    bool known = false;
    for (const char* test : kSelfTests) known = known || name == test;
    if (!known) return "error unknown call";
    int value = -1;
    // The reset to -1 discards whatever a failed parse may have left in `value`.
    if (powered && !parse_request_int(state_->get("fingerprint." + name), &value)) value = -1;
    result = powered ? value : -1;
  }
  // Unknown calls have returned by now, so neither the state history nor the log shows them.
  state_->set("fingerprint.call", name, nullptr);
  log_->add(kInfo, "fingerprint", name + " -> " + std::to_string(result) + "\n");
  return "ok " + std::to_string(result);
}

}  // namespace vphone
