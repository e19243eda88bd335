/*
 * Reads the voice_dsp table into its struct through a Section and then checks the one text key
 * that has a fixed set of values.
 */
#include "voice_dsp_profile.h"

namespace vphone {

bool read_voice_dsp_profile(const toml::node& node, VoiceDspProfile* out, const std::string& file,
                            std::string* e) {
  const toml::table& table = *node.as_table();
  Section s(table, "voice_dsp", file, e);
  s.boolean("present", &out->present);
  s.string("firmware_answer", &out->firmware_answer);
  s.boolean("stop_releases", &out->stop_releases);
  s.integer("reports", &out->reports, 0, 8);
  s.integer("wake_delay_ms", &out->wake_delay_ms, 0, 60000);
  s.string("phrase_file", &out->phrase_file);
  if (!s.finish()) return false;
  // A closed set, because on_write_call treats whatever is neither "error" nor "one" as "size".
  const std::string& a = out->firmware_answer;
  if (a != "size" && a != "one" && a != "error") {
    return s.fail(*table.get("firmware_answer"), "firmware_answer", "must be \"size\", \"one\" or \"error\"");
  }
  return true;
}

}  // namespace vphone
