/*
 * Checks the [audio] section once its keys are read: the mode must be one of the three known
 * words, and each pipe a path under /dev/ or /data/. The first value refused ends the read with a
 * message naming its key.
 */
#include "audio_profile.h"

namespace vphone {

bool read_audio_profile(const toml::node& node, AudioProfile* out, const std::string& file, std::string* e) {
  const toml::table& table = *node.as_table();
  Section s(table, "audio", file, e);
  s.text_list("pipes", false, &out->pipes);
  s.string("mode", &out->mode);
  if (!s.finish()) return false;
  if (out->mode != "reading" && out->mode != "stalled" && out->mode != "slow") {
    return s.fail(*table.get("mode"), "mode", "must be \"reading\", \"stalled\" or \"slow\"");
  }
  for (const std::string& p : out->pipes) {
    bool under = p.rfind("/dev/", 0) == 0 || p.rfind("/data/", 0) == 0;
    // `under` is tested first, so back() is not reached with an empty path.
    if (!under || p.find("/../") != std::string::npos || p.find("/./") != std::string::npos || p.back() == '/') {
      return s.fail(*table.get("pipes"), "pipes", "names \"" + p + "\"; a pipe lives under /dev/ or /data/");
    }
  }
  return true;
}

}  // namespace vphone
