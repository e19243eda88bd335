// Profiles: one TOML file describes one phone model (vphone/profiles/).
// A profile may start from another with `base = "NAME"`: its tables are
// merged over the base's, key by key; arrays and values replace.
//
// Loading is strict: an unknown key, a value of the wrong type or a
// missing file is refused with a message naming the file, the line and the
// key, so that a typo in a fault profile never silently tests a healthy
// phone.
//
// The phone's own tables ([screen], [kernel], [properties], [[files]],
// [state]) are fields of Profile. Each device model reads its own section
// with a reader beside the model (devices/<model>_profile.h), listed once in
// the section table of profile.cpp, and finds it with section<T>().
#pragma once

#include <any>
#include <map>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "toml_checked.h"

namespace vphone {

// A file laid into the phone's file system when its state is created.
struct SeedFile {
  std::string path;     // phone path, e.g. "/system/etc/factorytest/PCBA.conf"
  std::string content;  // bytes of the file
  unsigned mode = 0644;
};

struct Profile {
  std::string name;  // the file's stem, e.g. "default"
  std::string path;  // the file read
  int screen_width = 720;
  int screen_height = 1280;
  std::map<std::string, std::string> properties;  // [properties]
  std::string cmdline;                            // [kernel] cmdline -> /proc/cmdline
  std::string proc_version;                       // [kernel] version -> /proc/version
  bool proc_version_readable = true;              // [kernel] version_readable: false, open fails
  std::vector<SeedFile> files;                    // [[files]]
  std::map<std::string, std::string> state;       // [state]: initial state tree values
  toml::table table;  // the whole merged document

  // A device model's section, as its reader left it (the model's defaults
  // when the profile has no such section): profile.section<ModemProfile>().
  template <class T>
  const T& section() const {
    auto it = sections_.find(std::type_index(typeid(T)));
    if (it == sections_.end()) {
      static const T defaults{};
      return defaults;
    }
    return *std::any_cast<T>(&it->second);
  }
  // The same, to change (readers fill it; tests adjust a loaded profile).
  template <class T>
  T& edit_section() {
    std::any& value = sections_[std::type_index(typeid(T))];
    if (!value.has_value()) value = T{};
    return *std::any_cast<T>(&value);
  }

 private:
  std::map<std::type_index, std::any> sections_;  // one per section type
};

// The directory of the built-in profiles.
std::string builtin_profile_dir();

// The names of the built-in profiles, sorted, and the same as one text
// ("accel-hostile, ..., wifi-no-driver") for messages about a missing one.
std::vector<std::string> shipped_profiles();
std::string shipped_profile_list();

// Loads a profile by name (a file of builtin_profile_dir()) or by path
// (anything containing a slash or ending in ".toml").
bool load_profile(const std::string& name_or_path, Profile* out, std::string* error);
// The same for the contents `text` of the profile file `path` (a base it
// names is read beside `path`).
bool read_profile_text(const std::string& text, const std::string& path, Profile* out,
                       std::string* error);

// The profile's phone with another screen of `width` x `height`: the
// displays that follow the screen's size take it, and every touch panel's
// position ranges are scaled to it, so the panel spans the new screen as
// it spanned the old one. Refused, with a message, for a profile that
// sizes its display itself (a framebuffer or interface resolution, row
// length or memory of its own), which describes that screen's pixels.
bool move_to_screen(Profile* profile, int width, int height, std::string* error);

}  // namespace vphone
