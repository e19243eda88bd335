#include "profile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "input_codes.h"

namespace vphone {

namespace {

std::string where(const toml::node& node, const std::string& fallback_file) {
  const toml::source_region& src = node.source();
  std::string file = src.path ? std::string(*src.path) : fallback_file;
  return file + ":" + std::to_string(src.begin.line);
}

std::string text_of(const toml::node& node) {
  if (auto s = node.value<std::string>()) return *s;
  if (auto i = node.value<int64_t>()) return std::to_string(*i);
  if (auto d = node.value<double>()) {
    std::ostringstream out;
    out << *d;
    return out.str();
  }
  if (auto b = node.value<bool>()) return *b ? "1" : "0";
  return {};
}

bool is_scalar_text(const toml::node& node) {
  return node.is_string() || node.is_integer() || node.is_floating_point() || node.is_boolean();
}

// Walks one table, taking known keys and refusing all others.
class Section {
 public:
  Section(const toml::table& table, std::string name, std::string file, std::string* error)
      : table_(table), name_(std::move(name)), file_(std::move(file)), error_(error) {}

  bool ok() const { return ok_; }

  bool string(const char* key, std::string* out) {
    const toml::node* node = take(key);
    if (!node) return ok_;
    if (auto s = node->value<std::string>()) {
      *out = *s;
      return true;
    }
    return fail(*node, key, "must be a string");
  }

  bool integer(const char* key, int* out, int min, int max) {
    const toml::node* node = take(key);
    if (!node) return ok_;
    auto v = node->value<int64_t>();
    if (!v || !node->is_integer()) return fail(*node, key, "must be an integer");
    if (*v < min || *v > max) {
      return fail(*node, key,
                  "must be between " + std::to_string(min) + " and " + std::to_string(max));
    }
    *out = static_cast<int>(*v);
    return true;
  }

  // A table of free keys whose values are texts (numbers and booleans are
  // taken as their text).
  bool text_map(std::map<std::string, std::string>* out) {
    for (const auto& [key, node] : table_) {
      std::string k(key.str());
      if (!is_scalar_text(node)) {
        return fail(node, k.c_str(), "must be a string, number or boolean");
      }
      (*out)[k] = text_of(node);
      taken_.insert(k);
    }
    return true;
  }

  // The value of `key` (null when absent), marked as known; for values the
  // helpers above do not cover.
  const toml::node* node(const char* key) {
    const toml::node* n = take(key);
    return ok_ ? n : nullptr;
  }

  // Fails on every key that nobody took.
  bool finish() {
    if (!ok_) return false;
    for (const auto& [key, node] : table_) {
      std::string k(key.str());
      if (!taken_.count(k)) return fail(node, k.c_str(), "is not a known key");
    }
    return true;
  }

  bool fail(const toml::node& node, const char* key, const std::string& why) {
    if (ok_ && error_) {
      std::string full = name_.empty() ? key : name_ + "." + key;
      *error_ = where(node, file_) + ": key \"" + full + "\" " + why;
    }
    ok_ = false;
    return false;
  }

 private:
  const toml::node* take(const char* key) {
    taken_.insert(key);
    return table_.get(key);
  }

  const toml::table& table_;
  std::string name_;
  std::string file_;
  std::string* error_;
  std::set<std::string> taken_;
  bool ok_ = true;
};

bool read_file(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream data;
  data << in.rdbuf();
  *out = data.str();
  return true;
}

std::string dir_of(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Each top-level table of a profile and what reads it.
using SectionParser = std::function<bool(const toml::node&, Profile*, const std::string& file,
                                         std::string* error)>;

bool parse_screen(const toml::node& node, Profile* p, const std::string& file, std::string* e) {
  Section s(*node.as_table(), "screen", file, e);
  s.integer("width", &p->screen_width, 16, 8192);
  s.integer("height", &p->screen_height, 16, 8192);
  return s.finish();
}

bool parse_kernel(const toml::node& node, Profile* p, const std::string& file, std::string* e) {
  Section s(*node.as_table(), "kernel", file, e);
  s.string("cmdline", &p->cmdline);
  s.string("version", &p->proc_version);
  return s.finish();
}

bool parse_properties(const toml::node& node, Profile* p, const std::string& file,
                      std::string* e) {
  Section s(*node.as_table(), "properties", file, e);
  if (!s.text_map(&p->properties)) return false;
  for (const auto& [key, value] : p->properties) {
    if (value.size() >= 92) {
      return s.fail(*node.as_table()->get(key), key.c_str(),
                    "is longer than a property value may be (91 bytes)");
    }
  }
  return s.finish();
}

bool parse_state(const toml::node& node, Profile* p, const std::string& file, std::string* e) {
  Section s(*node.as_table(), "state", file, e);
  return s.text_map(&p->state) && s.finish();
}

bool parse_files(const toml::node& node, Profile* p, const std::string& file, std::string* e) {
  const toml::array* files = node.as_array();
  if (!files) {
    Section s(toml::table{}, "", file, e);
    return s.fail(node, "files", "must be an array of tables ([[files]])");
  }
  for (const toml::node& item : *files) {
    if (!item.is_table()) {
      Section s(toml::table{}, "", file, e);
      return s.fail(item, "files", "must hold tables ([[files]])");
    }
    Section s(*item.as_table(), "files", file, e);
    SeedFile seed;
    std::string text, source;
    int mode = 0644;
    bool has_text = item.as_table()->contains("text");
    s.string("path", &seed.path);
    s.string("text", &text);
    s.string("source", &source);
    s.integer("mode", &mode, 0, 07777);
    if (!s.finish()) return false;
    if (seed.path.empty() || seed.path[0] != '/' || seed.path.find("..") != std::string::npos) {
      return s.fail(item, "path", "must be an absolute phone path without \"..\"");
    }
    if (has_text == !source.empty()) {
      return s.fail(item, "text", "or \"source\": exactly one of them is needed");
    }
    if (!source.empty()) {
      const toml::source_region& src = item.source();
      std::string base = dir_of(src.path ? std::string(*src.path) : file);
      std::string full = source[0] == '/' ? source : base + "/" + source;
      if (!read_file(full, &seed.content)) {
        return s.fail(*item.as_table()->get("source"), "source", "names a missing file: " + full);
      }
    } else {
      seed.content = text;
    }
    seed.mode = static_cast<unsigned>(mode);
    p->files.push_back(std::move(seed));
  }
  return true;
}

// The modem's port names, both flavours.
bool is_modem_port(const std::string& name) {
  for (const char* prefix : {"stty_w", "stty_lte"}) {
    std::string p(prefix);
    if (name.size() == p.size() + 1 && name.compare(0, p.size(), p) == 0 &&
        name.back() >= '0' && name.back() <= '4') {
      return true;
    }
  }
  return false;
}

// An array of strings (or, with `numbers`, integers kept as their text).
bool text_list(Section& s, const char* key, bool numbers, std::vector<std::string>* out) {
  const toml::node* node = s.node(key);
  if (!node) return s.ok();
  const toml::array* array = node->as_array();
  const char* want = numbers ? "must be an array of integers" : "must be an array of strings";
  if (!array) return s.fail(*node, key, want);
  out->clear();
  for (const toml::node& item : *array) {
    if (numbers ? !item.is_integer() : !item.is_string()) return s.fail(item, key, want);
    out->push_back(text_of(item));
  }
  return true;
}

bool parse_modem_fault(const toml::node& item, ModemProfile* m, const std::string& file,
                       std::string* e) {
  static const std::set<std::string> kinds = {"silent", "error", "cut",   "endless",
                                              "long",   "prompt", "slow", "reply"};
  if (!item.is_table()) {
    Section s(toml::table{}, "modem", file, e);
    return s.fail(item, "faults", "must hold tables ([[modem.faults]])");
  }
  Section s(*item.as_table(), "modem.faults", file, e);
  ModemFault fault;
  s.string("command", &fault.command);
  s.string("port", &fault.port);
  s.string("kind", &fault.kind);
  s.integer("delay_ms", &fault.delay_ms, 0, 3600000);
  s.integer("pieces", &fault.pieces, 1, 4096);
  s.integer("length", &fault.length, 1, 1 << 20);
  s.string("text", &fault.text);
  s.integer("times", &fault.times, 0, 1000000);
  if (!s.finish()) return false;
  if (fault.command.empty()) return s.fail(item, "command", "is needed");
  if (!kinds.count(fault.kind)) {
    return s.fail(item, "kind",
                  "must be one of silent, error, cut, endless, long, prompt, slow, reply");
  }
  if (!fault.port.empty() && !is_modem_port(fault.port)) {
    return s.fail(item, "port", "must name a modem port (stty_w0..4, stty_lte0..4)");
  }
  m->faults.push_back(std::move(fault));
  return true;
}

bool parse_modem(const toml::node& node, Profile* p, const std::string& file, std::string* e) {
  const toml::table& table = *node.as_table();
  Section s(table, "modem", file, e);
  ModemProfile& m = p->modem;
  s.string("flavour", &m.flavour);
  s.string("version", &m.version);
  text_list(s, "imei", false, &m.imei);
  text_list(s, "sim_states", true, &m.sim_states);
  s.string("cali_gsm", &m.cali_gsm);
  s.string("cali_wcdma", &m.cali_wcdma);
  s.string("cali_lte", &m.cali_lte);
  s.integer("creg_mode", &m.creg_mode, 0, 9);
  s.integer("network_state", &m.network_state, 0, 99);
  s.integer("register_delay_ms", &m.register_delay_ms, 0, 3600000);
  text_list(s, "absent_ports", false, &m.absent_ports);
  s.string("readback_text", &m.readback_text);
  s.integer("readback_interval_ms", &m.readback_interval_ms, 0, 3600000);
  s.integer("alive_delay_ms", &m.alive_delay_ms, 0, 3600000);
  if (const toml::node* late = s.node("late_ports")) {
    if (!late->is_table()) return s.fail(*late, "late_ports", "must be a table of port = ms");
    Section ls(*late->as_table(), "modem.late_ports", file, e);
    for (const auto& [key, value] : *late->as_table()) {
      std::string port(key.str());
      int ms = 0;
      if (!is_modem_port(port)) return ls.fail(value, port.c_str(), "is not a modem port");
      if (!ls.integer(port.c_str(), &ms, 0, 3600000)) return false;
      m.late_ports[port] = ms;
    }
    if (!ls.finish()) return false;
  }
  if (const toml::node* faults = s.node("faults")) {
    const toml::array* list = faults->as_array();
    if (!list) return s.fail(*faults, "faults", "must be an array of tables ([[modem.faults]])");
    m.faults.clear();
    for (const toml::node& item : *list) {
      if (!parse_modem_fault(item, &m, file, e)) return false;
    }
  }
  if (!s.finish()) return false;
  if (!m.flavour.empty() && m.flavour != "w" && m.flavour != "lte") {
    return s.fail(*table.get("flavour"), "flavour", "must be \"w\" or \"lte\"");
  }
  if (m.imei.size() != m.sim_states.size()) {
    const toml::node* at = table.get("imei") ? table.get("imei") : &node;
    return s.fail(*at, "imei", "must name one IMEI per SIM slot (as many as \"sim_states\")");
  }
  if (m.sim_states.size() > 2) {
    return s.fail(*table.get("sim_states"), "sim_states", "may describe at most two SIM slots");
  }
  for (const std::string& port : m.absent_ports) {
    if (!is_modem_port(port)) {
      return s.fail(*table.get("absent_ports"), "absent_ports", "names \"" + port +
                    "\", which is not a modem port");
    }
  }
  return true;
}

// ---- display and input devices --------------------------------------------

bool boolean(Section& s, const char* key, bool* out) {
  const toml::node* node = s.node(key);
  if (!node) return s.ok();
  if (!node->is_boolean()) return s.fail(*node, key, "must be true or false");
  *out = *node->value<bool>();
  return true;
}

bool long_integer(Section& s, const char* key, long long* out, long long min, long long max) {
  const toml::node* node = s.node(key);
  if (!node) return s.ok();
  if (!node->is_integer()) return s.fail(*node, key, "must be an integer");
  long long v = *node->value<int64_t>();
  if (v < min || v > max) {
    return s.fail(*node, key, "must be between " + std::to_string(min) + " and " + std::to_string(max));
  }
  *out = v;
  return true;
}

bool parse_framebuffer(const toml::node& node, FramebufferProfile* fb, const std::string& file,
                       std::string* e) {
  Section top(toml::table{}, "display", file, e);
  if (!node.is_table()) return top.fail(node, "fb", "must be a table ([display.fb])");
  Section s(*node.as_table(), "display.fb", file, e);
  s.integer("xres", &fb->xres, 0, 8192);
  s.integer("yres", &fb->yres, 0, 8192);
  s.integer("bits_per_pixel", &fb->bits_per_pixel, 8, 32);
  s.integer("line_length", &fb->line_length, 0, 65536);
  long_integer(s, "memory", &fb->memory, 0, 1LL << 30);
  s.integer("red_offset", &fb->red_offset, 0, 31);
  s.integer("green_offset", &fb->green_offset, 0, 31);
  s.integer("blue_offset", &fb->blue_offset, 0, 31);
  s.integer("transp_offset", &fb->transp_offset, 0, 31);
  s.integer("red_length", &fb->red_length, 0, 32);
  s.integer("green_length", &fb->green_length, 0, 32);
  s.integer("blue_length", &fb->blue_length, 0, 32);
  s.integer("transp_length", &fb->transp_length, 0, 32);
  if (!s.finish()) return false;
  if (fb->bits_per_pixel % 8 != 0) {
    return s.fail(*node.as_table()->get("bits_per_pixel"), "bits_per_pixel", "must be a multiple of 8");
  }
  return true;
}

bool parse_adf(const toml::node& node, AdfProfile* adf, const std::string& file, std::string* e) {
  Section top(toml::table{}, "display", file, e);
  if (!node.is_table()) return top.fail(node, "adf", "must be a table ([display.adf])");
  Section s(*node.as_table(), "display.adf", file, e);
  s.integer("width", &adf->width, 0, 8192);
  s.integer("height", &adf->height, 0, 8192);
  boolean(s, "primary", &adf->primary);
  text_list(s, "formats", false, &adf->formats);
  boolean(s, "attach_already", &adf->attach_already);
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

bool parse_display(const toml::node& node, Profile* p, const std::string& file, std::string* e) {
  const toml::table& table = *node.as_table();
  Section s(table, "display", file, e);
  DisplayProfile& d = p->display;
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

// A list of input codes, each a name of the kind's table or a number.
bool code_list(Section& s, const char* key, InputCodeKind kind, std::vector<int>* out) {
  const toml::node* node = s.node(key);
  if (!node) return s.ok();
  const toml::array* array = node->as_array();
  if (!array) return s.fail(*node, key, "must be an array of code names or numbers");
  out->clear();
  for (const toml::node& item : *array) {
    int code = -1;
    if (item.is_string()) code = input_code(kind, *item.value<std::string>());
    if (item.is_integer()) {
      int64_t v = *item.value<int64_t>();
      if (v >= 0 && v <= input_code_max(kind)) code = static_cast<int>(v);
    }
    if (code < 0) return s.fail(item, key, "holds \"" + text_of(item) + "\", which is not a known code");
    out->push_back(code);
  }
  return true;
}

bool parse_input_device(const toml::node& item, Profile* p, const std::string& file,
                        std::string* e) {
  if (!item.is_table()) {
    Section s(toml::table{}, "", file, e);
    return s.fail(item, "input", "must hold tables ([[input]])");
  }
  Section s(*item.as_table(), "input", file, e);
  InputDeviceProfile d;
  s.string("name", &d.name);
  s.integer("bustype", &d.bustype, 0, 0xFFFF);
  s.integer("vendor", &d.vendor, 0, 0xFFFF);
  s.integer("product", &d.product, 0, 0xFFFF);
  s.integer("version", &d.version, 0, 0xFFFF);
  code_list(s, "keys", InputCodeKind::kKey, &d.keys);
  code_list(s, "rel", InputCodeKind::kRel, &d.rel);
  code_list(s, "switches", InputCodeKind::kSwitch, &d.switches);
  if (const toml::node* keys = s.node("virtualkeys")) {
    if (!keys->is_string()) return s.fail(*keys, "virtualkeys", "must be a string");
    d.virtualkeys = *keys->value<std::string>();
    if (d.virtualkeys.size() > 65536) {
      return s.fail(*keys, "virtualkeys", "must be at most 65536 bytes");
    }
    d.has_virtualkeys = true;
  }
  if (const toml::node* abs = s.node("abs")) {
    if (!abs->is_table()) return s.fail(*abs, "abs", "must be a table of axis = [min, max, ...]");
    Section as(*abs->as_table(), "input.abs", file, e);
    for (const auto& [key, value] : *abs->as_table()) {
      std::string axis(key.str());
      InputAxis a;
      a.code = input_code(InputCodeKind::kAbs, axis);
      if (a.code < 0) return as.fail(value, axis.c_str(), "is not a known axis");
      const toml::array* range = value.as_array();
      bool good = range && range->size() >= 2 && range->size() <= 5;
      int fields[5] = {0, 0, 0, 0, 0};
      for (size_t i = 0; good && i < range->size(); ++i) {
        const toml::node& f = *range->get(i);
        good = f.is_integer() && *f.value<int64_t>() >= INT32_MIN && *f.value<int64_t>() <= INT32_MAX;
        if (good) fields[i] = static_cast<int>(*f.value<int64_t>());
      }
      if (!good || fields[0] > fields[1]) {
        return as.fail(value, axis.c_str(), "must be [min, max] or [min, max, fuzz, flat, resolution] with min <= max");
      }
      a.minimum = fields[0];
      a.maximum = fields[1];
      a.fuzz = fields[2];
      a.flat = fields[3];
      a.resolution = fields[4];
      d.abs.push_back(a);
      (void)as.node(axis.c_str());
    }
    if (!as.finish()) return false;
  }
  if (!s.finish()) return false;
  if (d.name.empty() || d.name.size() > 79) {
    return s.fail(item, "name", "is needed (1 to 79 characters)");
  }
  // The name becomes part of a file name in /sys.
  if (d.has_virtualkeys && (d.name.find('/') != std::string::npos || d.name == "." || d.name == "..")) {
    return s.fail(item, "virtualkeys", "needs a device name that can be a file name (no '/')");
  }
  p->inputs.push_back(std::move(d));
  return true;
}

bool parse_inputs(const toml::node& node, Profile* p, const std::string& file, std::string* e) {
  const toml::array* list = node.as_array();
  if (!list) {
    Section s(toml::table{}, "", file, e);
    return s.fail(node, "input", "must be an array of tables ([[input]])");
  }
  p->inputs.clear();
  for (const toml::node& item : *list) {
    if (!parse_input_device(item, p, file, e)) return false;
  }
  if (p->inputs.size() > 32) {
    Section s(toml::table{}, "", file, e);
    return s.fail(node, "input", "lists more than 32 devices");
  }
  return true;
}

bool parse_storage(const toml::node& node, Profile* p, const std::string& file, std::string* e) {
  const toml::table& table = *node.as_table();
  Section s(table, "storage", file, e);
  s.string("productinfo", &p->storage.productinfo);
  s.string("data", &p->storage.data);
  if (!s.finish()) return false;
  for (const char* key : {"productinfo", "data"}) {
    const std::string& v = std::string(key) == "data" ? p->storage.data : p->storage.productinfo;
    if (v != "present" && v != "missing" && v != "read-only") {
      return s.fail(*table.get(key), key, "must be \"present\", \"missing\" or \"read-only\"");
    }
  }
  return true;
}

bool parse_indicators(const toml::node& node, Profile* p, const std::string& file,
                      std::string* e) {
  const toml::table& table = *node.as_table();
  Section s(table, "indicators", file, e);
  IndicatorsProfile& d = p->indicators;
  text_list(s, "leds", false, &d.leds);
  s.integer("led_max", &d.led_max, 1, 65535);
  if (const toml::node* n = s.node("lcd_backlight")) {
    if (!n->is_boolean()) return s.fail(*n, "lcd_backlight", "must be true or false");
    d.lcd_backlight = *n->value<bool>();
  }
  s.integer("lcd_backlight_max", &d.lcd_backlight_max, 0, 65535);
  if (const toml::node* n = s.node("key_backlight")) {
    if (!n->is_boolean()) return s.fail(*n, "key_backlight", "must be true or false");
    d.key_backlight = *n->value<bool>();
  }
  s.integer("key_backlight_max", &d.key_backlight_max, 0, 65535);
  if (const toml::node* n = s.node("vibrator")) {
    if (!n->is_boolean()) return s.fail(*n, "vibrator", "must be true or false");
    d.vibrator = *n->value<bool>();
  }
  s.integer("vibrator_max_ms", &d.vibrator_max_ms, 1, 3600000);
  if (!s.finish()) return false;
  for (const std::string& led : d.leds) {
    if (led != "red" && led != "green" && led != "blue") {
      return s.fail(*table.get("leds"), "leds", "names \"" + led +
                    "\"; the status LED's colours are \"red\", \"green\" and \"blue\"");
    }
  }
  return true;
}

// Sections whose device model reads them itself when the phone starts
// (and refuses what it does not know there).
bool parse_model_section(const toml::node&, Profile*, const std::string&, std::string*) {
  return true;
}

const std::map<std::string, SectionParser>& section_parsers() {
  static const std::map<std::string, SectionParser> parsers = {
      {"screen", parse_screen},         {"kernel", parse_kernel}, {"properties", parse_properties},
      {"state", parse_state},           {"files", parse_files},   {"modem", parse_modem},
      {"display", parse_display},       {"input", parse_inputs},
      {"storage", parse_storage},       {"indicators", parse_indicators},
      {"sensors", parse_model_section}, {"sensor_input", parse_model_section},
      {"sensor_hub", parse_model_section},
  };
  return parsers;
}

// Merges `over` into `base`: tables key by key, everything else replaces.
void merge(toml::table& base, const toml::table& over) {
  for (const auto& [key, node] : over) {
    toml::node* mine = base.get(key);
    if (mine && mine->is_table() && node.is_table()) {
      merge(*mine->as_table(), *node.as_table());
    } else {
      base.insert_or_assign(key, node);
    }
  }
}

bool load_table(const std::string& path, int depth, toml::table* out, std::string* error) {
  if (depth > 8) {
    *error = path + ": profiles name each other as base in a circle";
    return false;
  }
  if (access(path.c_str(), R_OK) != 0) {
    *error = path + ": profile file is missing or unreadable";
    return false;
  }
  toml::parse_result parsed = toml::parse_file(path);
  if (!parsed) {
    const toml::parse_error& err = parsed.error();
    *error = path + ":" + std::to_string(err.source().begin.line) + ": " +
             std::string(err.description());
    return false;
  }
  toml::table table = std::move(parsed).table();
  if (const toml::node* base = table.get("base")) {
    auto name = base->value<std::string>();
    if (!name) {
      *error = where(*base, path) + ": key \"base\" must be a string";
      return false;
    }
    std::string base_path = (name->find('/') != std::string::npos)
                                ? dir_of(path) + "/" + *name
                                : dir_of(path) + "/" + *name + ".toml";
    toml::table merged;
    if (!load_table(base_path, depth + 1, &merged, error)) {
      *error = where(*base, path) + ": base profile: " + *error;
      return false;
    }
    table.erase("base");
    merge(merged, table);
    *out = std::move(merged);
    return true;
  }
  *out = std::move(table);
  return true;
}

std::string stem_of(const std::string& path) {
  std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  if (name.size() > 5 && name.compare(name.size() - 5, 5, ".toml") == 0) {
    name.resize(name.size() - 5);
  }
  return name;
}

}  // namespace

std::string builtin_profile_dir() {
  if (const char* dir = getenv("VPHONE_PROFILE_DIR")) return dir;
  return VPHONE_SOURCE_DIR "/profiles";
}

bool load_profile(const std::string& name_or_path, Profile* out, std::string* error) {
  std::string path = name_or_path;
  bool is_path = name_or_path.find('/') != std::string::npos ||
                 (name_or_path.size() > 5 &&
                  name_or_path.compare(name_or_path.size() - 5, 5, ".toml") == 0);
  if (!is_path) path = builtin_profile_dir() + "/" + name_or_path + ".toml";

  Profile profile;
  profile.path = path;
  profile.name = stem_of(path);
  if (!load_table(path, 0, &profile.table, error)) return false;

  const auto& parsers = section_parsers();
  for (const auto& [key, node] : profile.table) {
    std::string k(key.str());
    auto it = parsers.find(k);
    if (it == parsers.end()) {
      *error = where(node, path) + ": key \"" + k + "\" is not a known section";
      return false;
    }
    if (k != "files" && k != "input" && k != "sensor_input" && !node.is_table()) {
      *error = where(node, path) + ": key \"" + k + "\" must be a table ([" + k + "])";
      return false;
    }
    if (!it->second(node, &profile, path, error)) return false;
  }
  *out = std::move(profile);
  return true;
}

}  // namespace vphone
