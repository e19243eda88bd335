// The configuration file PCBA.conf: which test cases exist on this phone
// model, the input device names of its touch panel, sensors and headset,
// and its hardware keys. parse_config reads it once at start-up, before the
// result files are created.
//
// The file is text, one entry per line, fields separated by TABs. Lines
// are read 255 characters at a time; a longer line is read as several.
// A malformed case, sensor or key line stops the reading there; what was
// stored before it keeps its effect. Case lines beyond the support table's
// 64 entries and key lines beyond the 10 key records are ignored with a
// log line, and every field is cut to its buffer, so no file can make the
// reader write past a table.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include "base/log.h"
#include "base/results.h"
#include "ui/ui.h"

char TS_DEV_NAME[kDeviceNameSize];
char ACC_DEV_NAME[kDeviceNameSize];
char PXY_DEV_NAME[kDeviceNameSize];
char LUX_DEV_NAME[kDeviceNameSize];
char HED_DEV_NAME[kDeviceNameSize];
char HEK_DEV_NAME[kDeviceNameSize];
KeyInfo key_info[kMaxKeys];
int key_count;

// Call-site number of the open failure's log line.
static constexpr int kSiteOpen = 2501;
// Longest number field converted; longer ones are cut.
static constexpr int kMaxNumberChars = 9;
static constexpr int kLineBufferSize = 256;

// The observer and line of the parse in progress (parse_config runs once,
// on the main thread; the checking tool runs one parse at a time).
static const ConfigObserver* current_observer;
static int current_line;

static void report(ConfigProblem problem, const char* detail) {
  if (current_observer != nullptr && current_observer->problem != nullptr) {
    current_observer->problem(current_observer->context, current_line, problem, detail);
  }
}

struct SensorSlot {
  const char* type;
  char* name;
  const char* log_name;
};

static const SensorSlot kSensorSlots[] = {
    {"Ts", TS_DEV_NAME, "TS_DEV_NAME"},    {"Acc", ACC_DEV_NAME, "ACC_DEV_NAME"},
    {"Pxy", PXY_DEV_NAME, "PXY_DEV_NAME"}, {"Lux", LUX_DEV_NAME, "LUX_DEV_NAME"},
    {"Hde", HED_DEV_NAME, "HED_DEV_NAME"}, {"Hdk", HEK_DEV_NAME, "HEK_DEV_NAME"},
};

struct KeyLabel {
  const char* name;
  const char* label;
};

static const KeyLabel kKeyLabels[] = {
    {"Power", "电源键"},         {"VolumeDown", "音量下键"},     {"VolumeUp", "音量上键"},
    {"Camera", "相机键"},        {"Menu", "菜单键"},             {"Home", "主页键"},
    {"Back", "返回键"},          {"HALL_UP", "霍尔开关 open"},   {"HALL_DOWN", "霍尔开关 close"},
};

const char* parse_string_ptr(const char* text, char sep) {
  const char* p = std::strchr(text, sep);
  if (p == nullptr) {
    FT_LOGD("%s is null!", text);
    return nullptr;
  }
  while (*p == sep) ++p;
  return p;
}

int copy_field(const char* text, char sep, char* buffer, int size) {
  const char* end = std::strchr(text, sep);
  if (end == nullptr || size <= 0) return -1;
  int len = static_cast<int>(end - text);
  int n = len < size - 1 ? len : size - 1;
  std::memcpy(buffer, text, static_cast<size_t>(n));
  buffer[n] = '\0';
  if (n < len) report(ConfigProblem::kFieldCut, buffer);
  return len;
}

// Converts the first len characters at text (at most 9 of them) as atoi
// does.
static void convert_number(const char* text, int len, int* value) {
  char digits[kMaxNumberChars + 1];
  int n = len < kMaxNumberChars ? len : kMaxNumberChars;
  std::memcpy(digits, text, static_cast<size_t>(n));
  digits[n] = '\0';
  if (n < len) report(ConfigProblem::kFieldCut, digits);
  *value = std::atoi(digits);
}

int field_to_int(const char* text, char sep, int* value) {
  const char* end = std::strchr(text, sep);
  if (end == nullptr) return 0;
  int len = static_cast<int>(end - text);
  convert_number(text, len, value);
  return len;
}

int parse_case_entries(const char* line, int* id, int* flag) {
  if (field_to_int(line, '\t', id) == 0) return -1;
  // Case lines take single TABs: the flag is the field right after the
  // first one, and an empty flag field is malformed. The TAB after the
  // flag is required.
  const char* p = std::strchr(line, '\t') + 1;
  if (field_to_int(p, '\t', flag) == 0) return -1;
  return 0;
}

int parse_sensor_entries(const char* line) {
  const char* p = parse_string_ptr(line, '\t');
  if (p == nullptr) return -1;
  char type[kDeviceNameSize] = {};
  copy_field(p, '\t', type, sizeof type);
  const char* q = parse_string_ptr(p, '\t');
  if (q == nullptr) return -1;
  char name[kDeviceNameSize] = {};
  copy_field(q, '\n', name, sizeof name);
  FT_LOGD("sensor type = %s; sensor name = %s", type, name);
  for (const SensorSlot& slot : kSensorSlots) {
    if (std::strcmp(type, slot.type) == 0) {
      std::snprintf(slot.name, kDeviceNameSize, "%s", name);
      FT_LOGD("%s:%s", slot.log_name, slot.name);
      return 0;
    }
  }
  // Another type counts as parsed and changes nothing.
  report(ConfigProblem::kUnknownSensor, type);
  return 0;
}

// Reports a key code field that atoi would not read in full: anything but
// an optional sign and digits up to the line end (a CR before the line end
// is reported as such and does not count here).
static void report_if_not_number(const char* field) {
  const char* p = field;
  if (*p == '-' || *p == '+') ++p;
  const char* digits = p;
  while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
  if (*p == '\r') ++p;
  bool at_end = *p == '\0' || *p == '\n';
  if (p != digits && at_end) return;
  char text[32];
  size_t n = std::strcspn(field, "\r\n");
  if (n >= sizeof text) n = sizeof text - 1;
  std::memcpy(text, field, n);
  text[n] = '\0';
  // As convert_number reads it, without reporting the cut a second time.
  char digits_read[kMaxNumberChars + 1];
  size_t cut = n < static_cast<size_t>(kMaxNumberChars) ? n : static_cast<size_t>(kMaxNumberChars);
  std::memcpy(digits_read, text, cut);
  digits_read[cut] = '\0';
  int value = std::atoi(digits_read);
  char detail[64];
  std::snprintf(detail, sizeof detail, "\"%s\" read as %d", text, value);
  report(ConfigProblem::kKeyCodeNotNumber, detail);
}

int parse_key_entries(const char* line) {
  if (key_count < 0 || key_count >= kMaxKeys) {
    FT_LOGD("mmitest key table full (%d keys), line %d ignored: %s", kMaxKeys, current_line, line);
    report(ConfigProblem::kKeyTableFull, line);
    return 0;
  }
  const char* p = parse_string_ptr(line, '\t');
  if (p == nullptr) return -1;
  char name[sizeof key_info[0].name] = {};
  copy_field(p, '\t', name, sizeof name);
  const char* q = parse_string_ptr(p, '\t');
  if (q == nullptr) return -1;
  int code = 0;
  report_if_not_number(q);
  if (std::strchr(q, '\n') != nullptr) {
    field_to_int(q, '\n', &code);
  } else {
    // The last line of a file without a final newline: the code runs to
    // the end of the line.
    convert_number(q, static_cast<int>(std::strlen(q)), &code);
  }

  KeyInfo& key = key_info[key_count];
  key.code = code;
  key.pressed = 0;
  std::snprintf(key.name, sizeof key.name, "%s", name);
  key.label[0] = '\0';
  bool known = false;
  for (const KeyLabel& k : kKeyLabels) {
    if (std::strcmp(name, k.name) == 0) {
      std::snprintf(key.label, sizeof key.label, "%s", k.label);
      known = true;
      break;
    }
  }
  if (!known) {
    FT_LOGD("invalid key");
    report(ConfigProblem::kUnknownKey, name);
  }
  FT_LOGD("key_info[%d].key:%s,key_info[%d].key:%d", key_count, key.name, key_count, key.code);
  ++key_count;
  return 0;
}

// Reads one line kind by its first characters and stores what it holds.
// Returns -1 when the line fails to parse.
static int parse_line(const char* line, int* cases) {
  if (line[0] == '#') return 0;
  if (std::isdigit(static_cast<unsigned char>(line[0]))) {
    if (*cases >= kCaseSlots) {
      FT_LOGD("mmitest support table full (%d cases), line %d ignored: %s", kCaseSlots,
              current_line, line);
      report(ConfigProblem::kCaseTableFull, line);
      return 0;
    }
    int id = 0;
    int flag = 0;
    if (parse_case_entries(line, &id, &flag) != 0) return -1;
    if (id != *cases) report(ConfigProblem::kCaseOutOfOrder, line);
    if (flag != 0 && flag != 1) {
      char detail[48];
      std::snprintf(detail, sizeof detail, "flag %d, stored as %u: the case is %s", flag,
                    static_cast<uint8_t>(flag), static_cast<uint8_t>(flag) != 0 ? "enabled" : "disabled");
      report(ConfigProblem::kFlagNotBinary, detail);
    }
    support_table[*cases].id = static_cast<uint8_t>(id);
    support_table[*cases].enabled = static_cast<uint8_t>(flag);
    ++*cases;
    return 0;
  }
  if (std::strncmp(line, "sensor", 6) == 0) return parse_sensor_entries(line);
  if (std::strncmp(line, "key", 3) == 0) return parse_key_entries(line);
  // parse_config dispatches the line kinds; the line is logged under its name.
  FT_LOGD_AS("parse_config", "can't check line = %s", line);
  report(ConfigProblem::kLineIgnored, line);
  return 0;
}

int parse_config(const char* path, const ConfigObserver* observer) {
  current_observer = observer;
  current_line = 0;
  FILE* fp = std::fopen(path, "r");
  if (fp == nullptr) {
    FT_LOGE(kSiteOpen, "mmitest open %s failed! %d IN", path, kSiteOpen);
    report(ConfigProblem::kOpenFailed, path);
    current_observer = nullptr;
    return -1;
  }
  struct stat st;
  if (fstat(fileno(fp), &st) == 0 && !S_ISREG(st.st_mode)) {
    report(ConfigProblem::kNotAFile, S_ISDIR(st.st_mode) ? "a directory" : "not a regular file");
  }
  char buffer[kLineBufferSize];
  if (std::fgets(buffer, sizeof buffer, fp) == nullptr) {
    std::fclose(fp);
    FT_LOGD("mmitest parse slog.conf failed");
    report(ConfigProblem::kFewCaseLines, "empty file");
    current_observer = nullptr;
    return 0;
  }

  int cases = 0;
  bool line_start = true;
  int rc = 0;
  do {
    if (line_start) {
      ++current_line;
    } else {
      report(ConfigProblem::kLongLine, buffer);
    }
    size_t len = std::strlen(buffer);
    line_start = len > 0 && buffer[len - 1] == '\n';
    if (len >= 2 && buffer[len - 2] == '\r' && line_start) {
      report(ConfigProblem::kCarriageReturn, buffer);
    }
    rc = parse_line(buffer, &cases);
    if (rc != 0) {
      FT_LOGD("mmitest parse %s,buffer=%s return %d.  reload", path, buffer, rc);
      report(ConfigProblem::kParseStops, buffer);
      break;
    }
  } while (std::fgets(buffer, sizeof buffer, fp) != nullptr);
  std::fclose(fp);

  if (rc == 0 && cases < kCaseSlots) {
    FT_LOGD("mmitest parse slog.conf failed");
    char detail[32];
    std::snprintf(detail, sizeof detail, "%d case lines", cases);
    current_line = 0;
    report(ConfigProblem::kFewCaseLines, detail);
  }
  current_observer = nullptr;
  return rc == 0 ? 0 : -1;
}

int parse_config() { return parse_config(kConfigPath, nullptr); }
