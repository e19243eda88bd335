/*
 * Turns a TOML profile into a Profile: the text is parsed, laid over the profile its "base" key
 * names, and the merged table is handed section by section to the reader registered for each key.
 * Loading by name or path and reading from text in memory meet in read_profile_text, which fills a
 * local Profile and passes it on only when every section was accepted. parse_table and load_table
 * call each other to follow the chain of bases, and nodes keep their source position through the
 * merge so that messages and relative paths refer to the file a value was written in. A loaded
 * profile can afterwards be moved to another screen size, which rescales its touch panels.
 */
#include "profile.h"

#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "audio_profile.h"
#include "camera_profile.h"
#include "display_profile.h"
#include "fm_profile.h"
#include "headset_profile.h"
#include "evdev_profile.h"
#include "production_record_profile.h"
#include "indicators_profile.h"
#include "mixer_profile.h"
#include "modem_profile.h"
#include "partitions_profile.h"
#include "otg_profile.h"
#include "power_supply_profile.h"
#include "section.h"
#include "sensor_hub_profile.h"
#include "sensor_inputs_profile.h"
#include "sensors_profile.h"
#include "storage_profile.h"
#include "voice_dsp_profile.h"

namespace vphone {

namespace {

// An empty file succeeds with an empty string; *out is left alone when the file can't be opened.
bool read_file(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream data;
  data << in.rdbuf();
  *out = data.str();
  return true;
}

// "a/b.toml" gives "a" and "b.toml" gives ".". "/b.toml" gives "", which still works because
// callers append "/" and a name.
std::string dir_of(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The node is dereferenced as a table without a check, here and in the next three readers:
// read_profile_text has already refused anything else for entries not marked as arrays.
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
  s.boolean("version_readable", &p->proc_version_readable);
  return s.finish();
}

bool parse_properties(const toml::node& node, Profile* p, const std::string& file,
                      std::string* e) {
  Section s(*node.as_table(), "properties", file, e);
  if (!s.text_map(&p->properties)) return false;
  for (const auto& [key, value] : p->properties) {
    // The limit counts bytes, not characters, and leaves room for the terminating NUL in a 92-byte
    // buffer: 91 bytes pass, 92 are refused.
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
  if (!files) return refuse_key(node, "files", "must be an array of tables ([[files]])", file, e);
  for (const toml::node& item : *files) {
    if (!item.is_table()) return refuse_key(item, "files", "must hold tables ([[files]])", file, e);
    Section s(*item.as_table(), "files", file, e);
    SeedFile seed;
    std::string text, source;
    int mode = 0644;
    // Asks whether the key is present, not whether the text is non-empty, so text = "" is a valid
    // way to seed an empty file.
    bool has_text = item.as_table()->contains("text");
    s.string("path", &seed.path);
    s.string("text", &text);
    s.string("source", &source);
    s.integer("mode", &mode, 0, 07777);
    // The results of the single reads above are not looked at; finish() is where a bad key or
    // value in this entry ends the reading, before the checks that rely on the values.
    if (!s.finish()) return false;
    // ".." is refused anywhere in the path, so even a name such as "/a..b" is rejected.
    if (seed.path.empty() || seed.path[0] != '/' || seed.path.find("..") != std::string::npos) {
      return s.fail(item, "path", "must be an absolute phone path without \"..\"");
    }
    // True when both are given (true == true) and when neither is (false == false). An empty
    // source counts as not given.
    if (has_text == !source.empty()) {
      return s.fail(item, "text", "or \"source\": exactly one of them is needed");
    }
    if (!source.empty()) {
      // A relative source is looked up beside the file that contains this entry. For an entry
      // inherited from a base profile that is the base's directory, not that of the profile being
      // loaded, which serves only when the node carries no path.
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

// Every top-level key of a profile and its reader: the phone's own tables,
// then one line per device model section. A model's section is stored by
// its type; the model finds it with profile.section<T>().
struct SectionEntry {
  const char* key;
  bool array;  // an array of tables ([[key]]) rather than a table
  // May assume a table when `array` is false. When it is true the node arrives unchecked and the
  // reader has to test its type, as parse_files does.
  std::function<bool(const toml::node&, Profile*, const std::string& file, std::string* error)>
      read;
};

// Adapts a model's reader to the common signature by handing it the profile's section of type T.
// Storage goes by type, so each model key needs a T of its own; two keys sharing one would fill
// the same object.
template <class T>
SectionEntry model_section(const char* key, SectionReader<T> read, bool array = false) {
  // `read` is captured by value because the entry outlives this call.
  return {key, array, [read](const toml::node& node, Profile* p, const std::string& file,
                             std::string* error) {
            return read(node, &p->edit_section<T>(), file, error);
          }};
}

// Built on the first call and shared from then on. The order of the entries has no effect on the
// order of reading, which follows the keys of the profile's table. A key without an entry here
// makes loading fail.
const std::vector<SectionEntry>& sections() {
  static const std::vector<SectionEntry> table = {
      {"screen", false, parse_screen},
      {"kernel", false, parse_kernel},
      {"properties", false, parse_properties},
      {"state", false, parse_state},
      {"files", true, parse_files},
      model_section("storage", read_storage_profile),
      model_section("modem", read_modem_profile),
      model_section("display", read_display_profile),
      model_section("input", read_input_profile, true),
      model_section("indicators", read_indicators_profile),
      model_section("emmc", read_emmc_profile),
      model_section("sdcard", read_sdcard_profile),
      model_section("audio", read_audio_profile),
      model_section("mixer", read_mixer_profile),
      model_section("headset", read_headset_profile),
      model_section("fm", read_fm_profile),
      model_section("voice_dsp", read_voice_dsp_profile),
      model_section("sensors", read_sensors_profile),
      model_section("sensor_input", read_sensor_inputs_profile, true),
      model_section("sensor_hub", read_sensor_hub_profile),
      model_section("power", read_power_profile),
      model_section("otg", read_otg_profile),
      model_section("miscdata", read_miscdata_profile),
      model_section("chip_uid", read_chip_uid_profile),
      model_section("camera", read_camera_profile),
      model_section("flash", read_flash_profile),
      model_section("fingerprint", read_fingerprint_profile),
  };
  return table;
}

// Null for an unknown key. "base" has no entry, which is why parse_table takes it out of the
// table.
const SectionEntry* find_section(const std::string& key) {
  for (const SectionEntry& entry : sections()) {
    if (key == entry.key) return &entry;
  }
  return nullptr;
}

// Merges `over` into `base`: tables key by key, everything else replaces.
// Nodes are moved, never copied: a copied toml++ node loses its source
// (file and line), and every message about it would then say line 0.
void merge(toml::table& base, toml::table&& over) {
  // With [screen] width = 720, height = 1280 in `base` and only height = 1920 in `over`, the
  // result is 720 by 1920. Arrays are not joined: a profile with its own [[files]] drops all those
  // of its base.
  for (auto&& [key, node] : over) {
    toml::node* mine = base.get(key);
    if (mine && mine->is_table() && node.is_table()) {
      merge(*mine->as_table(), std::move(*node.as_table()));
    } else {
      base.insert_or_assign(key, std::move(node));
    }
  }
}

// stat() follows symbolic links, so a link to a regular file counts; directories and FIFOs don't.
bool is_file(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The profile a `base` value names, seen from the profile at `path`: an
// absolute path as it is, a relative path from the profile's directory, a
// bare name beside the profile when such a file is there and otherwise
// among the shipped profiles (so a profile kept anywhere can say
// base = "default").
std::string base_path_of(const std::string& name, const std::string& path) {
  if (!name.empty() && name[0] == '/') return name;
  if (name.find('/') != std::string::npos) return dir_of(path) + "/" + name;
  // Adds the suffix only where it is lacking: "default" and "default.toml" both become
  // "default.toml".
  std::string file = name.size() > 5 && name.compare(name.size() - 5, 5, ".toml") == 0 ? name : name + ".toml";
  std::string beside = dir_of(path) + "/" + file;
  if (is_file(beside)) return beside;
  return builtin_profile_dir() + "/" + file;
}

// `text` is the profile file `path`; its base is read beside it.
bool parse_table(const std::string& text, const std::string& path, int depth, toml::table* out,
                 std::string* error);

// Reads the profile file `path` (a regular file); a missing one's message
// lists the shipped profiles.
bool read_profile_file(const std::string& path, std::string* text, std::string* error) {
  // The type is tested before the file is opened, since opening a FIFO for reading could block.
  if (access(path.c_str(), R_OK) != 0 || !is_file(path) || !read_file(path, text)) {
    *error = path + ": profile file is missing or unreadable (profiles: " + shipped_profile_list() + ")";
    return false;
  }
  return true;
}

// Used for bases only. The outermost profile enters at parse_table, because its text may come from
// memory and not from `path`.
bool load_table(const std::string& path, int depth, toml::table* out, std::string* error) {
  std::string text;
  if (!read_profile_file(path, &text, error)) return false;
  return parse_table(text, path, depth, out, error);
}

bool parse_table(const std::string& text, const std::string& path, int depth, toml::table* out,
                 std::string* error) {
  // The outermost profile has depth 0 and each base adds one, so eight bases in a row are accepted
  // and a ninth is refused. Circles are found by this count alone, without comparing paths.
  if (depth > 8) {
    *error = path + ": profiles name each other as base in a circle";
    return false;
  }
  toml::table table;
  if (!parse_toml(text, path, &table, error)) return false;
  if (const toml::node* base = table.get("base")) {
    auto name = base->value<std::string>();
    if (!name) {
      *error = where(*base, path) + ": key \"base\" must be a string";
      return false;
    }
    std::string base_path = base_path_of(*name, path);
    toml::table merged;
    // Each level puts the position of its own "base" key in front, so the message leads from the
    // outermost profile down to the file that failed.
    if (!load_table(base_path, depth + 1, &merged, error)) {
      *error = where(*base, path) + ": base profile: " + *error;
      return false;
    }
    // Has to come after the last use of `base`, which points into this table, and before the
    // merge, or the key would reach read_profile_text as an unknown section.
    table.erase("base");
    // The base is the ground and this file goes on top, so its values win. `merged` already
    // includes the base's own bases.
    merge(merged, std::move(table));
    *out = std::move(merged);
    return true;
  }
  *out = std::move(table);
  return true;
}

// "/x/default.toml" gives "default"; a name without the suffix is kept whole.
std::string stem_of(const std::string& path) {
  std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  if (name.size() > 5 && name.compare(name.size() - 5, 5, ".toml") == 0) {
    name.resize(name.size() - 5);
  }
  return name;
}

}  // namespace

std::vector<std::string> shipped_profiles() {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code, a missing directory gives an empty list where the plain constructor would
  // throw. That matters because this runs while an error message is being put together.
  for (const auto& entry : std::filesystem::directory_iterator(builtin_profile_dir(), ec)) {
    std::string file = entry.path().filename().string();
    if (entry.is_regular_file(ec) && file.size() > 5 && file.compare(file.size() - 5, 5, ".toml") == 0) {
      names.push_back(file.substr(0, file.size() - 5));
    }
  }
  // Directory order is unspecified; sorting keeps the messages stable.
  std::sort(names.begin(), names.end());
  return names;
}

std::string shipped_profile_list() {
  std::string list;
  for (const std::string& name : shipped_profiles()) list += (list.empty() ? "" : ", ") + name;
  return list.empty() ? "none shipped in " + builtin_profile_dir() : list;
}

std::string builtin_profile_dir() {
  // Read anew on each call, so a change of the variable counts from the next lookup on.
  if (const char* dir = getenv("VPHONE_PROFILE_DIR")) return dir;
  return VPHONE_SOURCE_DIR "/profiles";
}

bool load_profile(const std::string& name_or_path, Profile* out, std::string* error) {
  std::string path = name_or_path;
  // A slash or the suffix makes it a path: "./mine" and "mine.toml" are taken from the working
  // directory, while "mine" is looked up only among the shipped profiles.
  bool is_path = name_or_path.find('/') != std::string::npos ||
                 (name_or_path.size() > 5 &&
                  name_or_path.compare(name_or_path.size() - 5, 5, ".toml") == 0);
  if (!is_path) path = builtin_profile_dir() + "/" + name_or_path + ".toml";

  std::string text;
  if (!read_profile_file(path, &text, error)) return false;
  return read_profile_text(text, path, out, error);
}

// `path` need not exist: it supplies the profile's name, the place in messages and the directory
// that relative bases start from. On failure *out keeps its former value.
bool read_profile_text(const std::string& text, const std::string& path, Profile* out,
                       std::string* error) {
  Profile profile;
  profile.path = path;
  profile.name = stem_of(path);
  if (!parse_table(text, path, 0, &profile.table, error)) return false;

  for (const auto& [key, node] : profile.table) {
    std::string k(key.str());
    const SectionEntry* section = find_section(k);
    if (!section) {
      *error = where(node, path) + ": key \"" + k + "\" is not a known section";
      return false;
    }
    // Must precede the call below, since the table readers dereference as_table() unchecked.
    if (!section->array && !node.is_table()) {
      *error = where(node, path) + ": key \"" + k + "\" must be a table ([" + k + "])";
      return false;
    }
    if (!section->read(node, &profile, path, error)) return false;
  }
  *out = std::move(profile);
  return true;
}

namespace {

// A range [minimum, maximum] that spans `to` pixels as it spanned `from`.
void scale_axis(InputAxis* axis, int from, int to) {
  // An axis 0..1439 on 720 pixels has span 1440; moved to 1080 pixels it gets 1440 * 1080 / 720 -
  // 1 = 2159, still two units per pixel. The minimum stays put. The product is formed in long
  // long, before the division, to avoid overflow and early rounding.
  const long long span = static_cast<long long>(axis->maximum) - axis->minimum + 1;
  axis->maximum = static_cast<int>(axis->minimum + span * to / from - 1);
}

// Takes a device with both multi-touch position axes, or with ABS_X and ABS_Y plus BTN_TOUCH. X
// and Y alone are not enough, since joysticks and motion sensors report them too.
bool is_touch_panel(const InputDeviceProfile& d) {
  bool mt_x = false, mt_y = false, x = false, y = false;
  for (const InputAxis& a : d.abs) {
    mt_x |= a.code == ABS_MT_POSITION_X;
    mt_y |= a.code == ABS_MT_POSITION_Y;
    x |= a.code == ABS_X;
    y |= a.code == ABS_Y;
  }
  bool touch_key = false;
  for (int k : d.keys) touch_key |= k == BTN_TOUCH;
  return (mt_x && mt_y) || (x && y && touch_key);
}

}  // namespace

// Refuses before changing anything, so a failed call leaves the profile as it was. A non-zero
// display size or memory value is tied to the old screen and is not rescaled. On success
// profile->table still holds the sizes from the files.
bool move_to_screen(Profile* profile, int width, int height, std::string* error) {
  const DisplayProfile& display = profile->section<DisplayProfile>();
  if (display.fb.xres || display.fb.yres || display.fb.line_length || display.fb.memory ||
      display.adf.width || display.adf.height) {
    *error = profile->path + ": its display is sized for its own " + std::to_string(profile->screen_width) +
             "x" + std::to_string(profile->screen_height) + " screen";
    return false;
  }
  const int from_w = profile->screen_width, from_h = profile->screen_height;
  for (InputDeviceProfile& d : profile->edit_section<InputProfile>().devices) {
    if (!is_touch_panel(d)) continue;
    // Only position axes are scaled; others, such as pressure or tracking id, don't depend on the
    // screen and keep their range.
    for (InputAxis& a : d.abs) {
      if (a.code == ABS_MT_POSITION_X || a.code == ABS_X) scale_axis(&a, from_w, width);
      if (a.code == ABS_MT_POSITION_Y || a.code == ABS_Y) scale_axis(&a, from_h, height);
    }
  }
  profile->screen_width = width;
  profile->screen_height = height;
  return true;
}

}  // namespace vphone
