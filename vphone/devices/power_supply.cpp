// The battery, the chargers and the fuel gauge (see power_supply.h).
#include "power_supply.h"

#include <cerrno>
#include <cstdlib>

#include "sysfs.h"

namespace vphone {

namespace {

constexpr const char* kBattery = "/class/power_supply/battery";
constexpr const char* kUsb = "/class/power_supply/usb";
constexpr const char* kAc = "/class/power_supply/ac";
constexpr const char* kGauge = "/class/power_supply/zelkfgu";

// The leading number of a state text, as the driver would hold it; 0 for
// a text that does not start with one.
long number_of(const std::string& text) {
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it, so an old ERANGE would turn a good number
  // into 0.
  errno = 0;
  long v = std::strtol(text.c_str(), &end, 10);
  return (errno == ERANGE || end == text.c_str()) ? 0 : v;
}

}  // namespace

// Only one ending byte is dropped: "1\n" is taken, "1\n\n" and an empty write are refused. `stop`
// is left alone on a refusal.
bool parse_stop_charge(const std::string& bytes, bool* stop) {
  std::string text = bytes;
  if (!text.empty() && (text.back() == '\0' || text.back() == '\n')) text.pop_back();
  if (text != "0" && text != "1") return false;
  *stop = text == "1";
  return true;
}

bool PowerSupply::attach(PhoneContext& phone, std::string* error) {
  return start(phone.profile.section<PowerProfile>(), phone.state, phone.sysfs, error);
}

bool PowerSupply::start(const PowerProfile& p, StateTree& state, SysFs& fs, std::string* error) {
  state_ = &state;
  external_ic_ = p.charger_ic == "external";
  // The profile's [state] may seed any of them.
  const struct {
    const char* key;
    const char* value;
    KeyType type;
  } keys[] = {
      {"charger.usb", "1", KeyType::flag()},
      {"charger.ac", "0", KeyType::flag()},
      {"charger.voltage", "5000", KeyType::integer(0, 100000)},
      {"battery.health", "Good", KeyType::text()},
      {"battery.voltage", "3900", KeyType::integer(-100000, 100000)},
      // The charger chip's reading as it writes it: mA, or a word such as
      // "discharging" from a chip that takes no current.
      {"battery.current", "450", KeyType::text()},
      {"battery.load", "150", KeyType::integer(-100000, 100000)},
      {"charging.stop", "0", KeyType::flag()},
  };
  for (const auto& k : keys) state_->declare_default(k.key, k.value, k.type);
  // Declared after the defaults, because charging() reads them: with USB online and no stop it
  // starts as "1". It is an output, derived from the other keys.
  state_->declare("charging.active", charging() ? "1" : "0", KeyType::flag().output());
  watch_id_ = state_->watch("", [this](const std::string& key, const std::string&) {
    // The keys that decide charging() have two different prefixes, so the watch takes all keys and
    // filters here. "charging.active" matches neither test, so setting it in update_active() does
    // not lead back into it.
    if (key.rfind("charger.", 0) == 0 || key == "charging.stop") update_active();
  });

  // The inner lambda keeps only the key's pointer, which is enough because the callers pass string
  // literals.
  auto value = [this](const char* key) { return [this, key] { return state_->get(key) + "\n"; }; };
  bool ok = true;
  if (p.battery) {
    const std::string b = kBattery;
    // charger_voltage follows the chargers alone, not charging(): with charging stopped and USB
    // online it still shows the bus voltage.
    ok = fs.add_attribute(b + "/health", 0444, value("battery.health"), nullptr) &&
         fs.add_attribute(b + "/real_time_voltage", 0444, value("battery.voltage"), nullptr) &&
         fs.add_attribute(b + "/charger_voltage", 0444,
                          [this] { return (charger_online() ? state_->get("charger.voltage") : "0") + "\n"; },
                          nullptr) &&
         fs.add_attribute(b + "/real_time_current", 0444, [this] { return current_text(); }, nullptr) &&
         fs.add_attribute(b + "/stop_charge", p.stop_charge_writable ? 0644 : 0444,
                          value("charging.stop"),
                          [this](const std::string& bytes) {
                            bool stop = false;
                            if (!parse_stop_charge(bytes, &stop)) return -EINVAL;
                            // A program's store goes through the state tree like any other change,
                            // so the watch above brings charging.active up to date.
                            state_->set("charging.stop", stop ? "1" : "0", nullptr);
                            // The count includes the ending byte that the parser dropped, so the
                            // writer sees its whole write accepted.
                            return static_cast<int>(bytes.size());
                          }) &&
         fs.add_value(b + "/type", 0444, "Battery\n");
  }
  if (ok && p.chargers) {
    ok = fs.add_attribute(std::string(kUsb) + "/online", 0444, value("charger.usb"), nullptr) &&
         fs.add_attribute(std::string(kAc) + "/online", 0444, value("charger.ac"), nullptr) &&
         fs.add_value(std::string(kUsb) + "/type", 0444, "USB\n") &&
         fs.add_value(std::string(kAc) + "/type", 0444, "Mains\n");
  }
  // `ok` is tested again so that a failure in an earlier group is not overwritten by a later one.
  if (ok && p.fuel_gauge) {
    ok = fs.add_attribute(std::string(kGauge) + "/fgu_current", 0444, [this] { return fuel_gauge_text(); },
                          nullptr);
  }
  if (!ok) {
    *error = "power supply: cannot declare its attributes";
    return false;
  }
  return true;
}

// Clearing the id makes a second call harmless, and it is also 0 when start() was never reached.
void PowerSupply::detach() {
  if (state_ && watch_id_) state_->unwatch(watch_id_);
  watch_id_ = 0;
}

bool PowerSupply::charger_online() const {
  return state_->get("charger.usb") == "1" || state_->get("charger.ac") == "1";
}

bool PowerSupply::charging() const { return charger_online() && state_->get("charging.stop") != "1"; }

// Sets the output only when it changes: plugging in mains while USB already charges the battery
// writes nothing.
void PowerSupply::update_active() {
  const char* active = charging() ? "1" : "0";
  if (state_->get("charging.active") != active) state_->set("charging.active", active, nullptr);
}

// The external chip's text comes before the charging test, so that board shows it even with no
// charger online.
std::string PowerSupply::current_text() const {
  if (external_ic_) return "ext charge ic\n";
  return (charging() ? state_->get("battery.current") : std::string("discharging")) + "\n";
}

// With the defaults this gives 450 - 150 = 300 while charging and 0 - 150 = -150 once stopped. A
// word in battery.current counts as 0, so the gauge then shows the load alone, negated. The
// external chip setting plays no part here.
std::string PowerSupply::fuel_gauge_text() const {
  long into = charging() ? number_of(state_->get("battery.current")) : 0;
  return std::to_string(into - number_of(state_->get("battery.load"))) + "\n";
}

}  // namespace vphone
