// pcbaconf: the engineer's look at a PCBA.conf, read with the program's own
// configuration reader.
//
//   pcbaconf check FILE   every problem with its line number and what the
//                         program will do about it
//   pcbaconf show FILE    the support table, device names and keys the
//                         program would load
//
// -v also prints the program's own log lines. Exit status: 0 when the
// program reads the whole file (problems may still be listed), 1 when it
// stops reading early or cannot read the file at all, 2 for a usage error.
// Bytes from the file are printed escaped (\t, \r, \xNN), so a file cannot
// send control sequences to the terminal.
#include <getopt.h>

#include <cstdio>
#include <cstring>

#include "base/results.h"
#include "ui/ui.h"

bool pcbaconf_verbose = false;

static const char* consequence(ConfigProblem problem) {
  switch (problem) {
    case ConfigProblem::kLineIgnored:
      return "not a comment, case, sensor or key line: line ignored";
    case ConfigProblem::kParseStops:
      return "malformed line: parse stops here, nothing after it is read";
    case ConfigProblem::kCaseOutOfOrder:
      return "case line out of id order: its flag is taken for the case of its position";
    case ConfigProblem::kFewCaseLines:
      return "fewer than 64 case lines: the cases without a line stay disabled";
    case ConfigProblem::kCaseTableFull:
      return "case line beyond the 64th: line ignored";
    case ConfigProblem::kKeyTableFull:
      return "key line beyond the 10th: line ignored";
    case ConfigProblem::kUnknownKey:
      return "unknown key name: the key is added without a label";
    case ConfigProblem::kUnknownSensor:
      return "unknown sensor type: line ignored";
    case ConfigProblem::kFieldCut:
      return "field longer than its buffer: cut";
    case ConfigProblem::kLongLine:
      return "line longer than 255 characters: the rest is read as a line of its own";
    case ConfigProblem::kOpenFailed:
      return "cannot open the file: no case enabled, no device names, no keys";
    case ConfigProblem::kNotAFile:
      return "not a file: nothing is read, no case enabled, no device names, no keys";
    case ConfigProblem::kCarriageReturn:
      return "line ends in CR LF: the CR stays in the last field, a device name then never matches";
    case ConfigProblem::kKeyCodeNotNumber:
      return "key code is not a number: the key gets the code atoi reads";
    case ConfigProblem::kFlagNotBinary:
      return "enabled flag is not 0 or 1: only its low byte counts";
  }
  return "?";
}

struct CheckState {
  const char* path;
  int problems;
  bool unreadable;
};

// Prints text from the file or the command line on one line: TAB, CR and
// newline as \t \r \n, every other control byte (C0, DEL and the C1
// controls' UTF-8 form) as \xNN, a backslash doubled.
static void print_escaped(const char* text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  for (; *p != '\0'; ++p) {
    unsigned c = *p;
    if (c == '\t') {
      std::fputs("\\t", stdout);
    } else if (c == '\n') {
      std::fputs("\\n", stdout);
    } else if (c == '\r') {
      std::fputs("\\r", stdout);
    } else if (c == '\\') {
      std::fputs("\\\\", stdout);
    } else if (c < 0x20 || c == 0x7f) {
      std::printf("\\x%02x", c);
    } else if (c == 0xc2 && p[1] >= 0x80 && p[1] <= 0x9f) {
      std::printf("\\xc2\\x%02x", p[1]);
      ++p;
    } else {
      std::fputc(static_cast<int>(c), stdout);
    }
  }
}

static void print_detail(const char* detail) {
  std::fputs(" [", stdout);
  print_escaped(detail);
  std::fputs("]", stdout);
}

static void on_problem(void* context, int line, ConfigProblem problem, const char* detail) {
  auto* state = static_cast<CheckState*>(context);
  ++state->problems;
  if (problem == ConfigProblem::kNotAFile) state->unreadable = true;
  print_escaped(state->path);
  if (line > 0) std::printf(":%d", line);
  std::printf(": %s", consequence(problem));
  if (detail != nullptr && detail[0] != '\0') print_detail(detail);
  std::fputc('\n', stdout);
}

static int check(const char* path) {
  CheckState state{path, 0, false};
  ConfigObserver observer{on_problem, &state};
  int rc = parse_config(path, &observer);
  if (state.problems == 0) {
    print_escaped(path);
    std::printf(": no problems\n");
  }
  return rc == 0 && !state.unreadable ? 0 : 1;
}

static void show_device(const char* type, const char* name) {
  std::printf("  %-4s ", type);
  print_escaped(name[0] != '\0' ? name : "(none)");
  std::fputc('\n', stdout);
}

static int show(const char* path) {
  int rc = parse_config(path, nullptr);
  if (rc != 0) std::printf("(the program stops reading this file early)\n");
  std::printf("support table (entry: id enabled):\n");
  for (int i = 0; i < kCaseSlots; ++i) {
    std::printf("  %2d: %3u %u%s\n", i, support_table[i].id, support_table[i].enabled,
                support_table[i].id != i ? "  (id differs from entry)" : "");
  }
  std::printf("device names:\n");
  show_device("Ts", TS_DEV_NAME);
  show_device("Acc", ACC_DEV_NAME);
  show_device("Pxy", PXY_DEV_NAME);
  show_device("Lux", LUX_DEV_NAME);
  show_device("Hde", HED_DEV_NAME);
  show_device("Hdk", HEK_DEV_NAME);
  std::printf("keys (%d):\n", key_count);
  for (int i = 0; i < key_count && i < kMaxKeys; ++i) {
    std::fputs("  ", stdout);
    print_escaped(key_info[i].name);
    int width = static_cast<int>(std::strlen(key_info[i].name));
    std::printf("%*s %4d  %s\n", width < 12 ? 12 - width : 0, "", key_info[i].code,
                key_info[i].label[0] != '\0' ? key_info[i].label : "(no label)");
  }
  return rc == 0 ? 0 : 1;
}

static const char kUsage[] =
    "usage: pcbaconf [-v] check|show FILE\n"
    "  check FILE   every problem with its line and what the program will do\n"
    "  show FILE    the support table, device names and keys it would load\n"
    "  -v, --verbose  also print the program's own log lines (standard error)\n"
    "  -h, --help     this text\n"
    "exit status: 0 the program reads the whole file, 1 it stops early or\n"
    "cannot read the file, 2 a usage error\n";

static int usage_error(const char* message) {
  std::fprintf(stderr, "pcbaconf: %s\n%s", message, kUsage);
  return 2;
}

int main(int argc, char** argv) {
  static const option kOptions[] = {
      {"verbose", no_argument, nullptr, 'v'},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, "+vh", kOptions, nullptr)) != -1) {
    switch (c) {
      case 'v':
        pcbaconf_verbose = true;
        break;
      case 'h':
        std::fputs(kUsage, stdout);
        return 0;
      default: {
        char message[96];
        if (optopt != 0) {
          std::snprintf(message, sizeof message, "unknown option -%c", optopt);
        } else {
          std::snprintf(message, sizeof message, "unknown option %.64s", argv[optind - 1]);
        }
        return usage_error(message);
      }
    }
  }
  if (argc - optind != 2) return usage_error("expected a command and a FILE");
  const char* command = argv[optind];
  const char* path = argv[optind + 1];
  if (std::strcmp(command, "check") == 0) return check(path);
  if (std::strcmp(command, "show") == 0) return show(path);
  char message[96];
  std::snprintf(message, sizeof message, "unknown command %.64s", command);
  return usage_error(message);
}
