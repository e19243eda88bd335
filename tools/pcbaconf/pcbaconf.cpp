// pcbaconf: the engineer's look at a PCBA.conf, read with the program's own
// configuration reader.
//
//   pcbaconf check FILE   every problem with its line number and what the
//                         program will do about it; exit status 1 when the
//                         program would stop reading the file early
//   pcbaconf show FILE    the support table, device names and keys the
//                         program would load
//
// -v before the command also prints the program's own log lines.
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
  }
  return "?";
}

struct CheckState {
  const char* path;
  int problems;
};

// Prints a detail on one line, with TABs and newlines made visible.
static void print_detail(const char* detail) {
  std::fputs(" [", stdout);
  for (const char* p = detail; *p != '\0'; ++p) {
    if (*p == '\t') {
      std::fputs("\\t", stdout);
    } else if (*p == '\n') {
      std::fputs("\\n", stdout);
    } else {
      std::fputc(*p, stdout);
    }
  }
  std::fputs("]", stdout);
}

static void on_problem(void* context, int line, ConfigProblem problem, const char* detail) {
  auto* state = static_cast<CheckState*>(context);
  ++state->problems;
  if (line > 0) {
    std::printf("%s:%d: %s", state->path, line, consequence(problem));
  } else {
    std::printf("%s: %s", state->path, consequence(problem));
  }
  if (detail != nullptr && detail[0] != '\0') print_detail(detail);
  std::fputc('\n', stdout);
}

static int check(const char* path) {
  CheckState state{path, 0};
  ConfigObserver observer{on_problem, &state};
  int rc = parse_config(path, &observer);
  if (state.problems == 0) std::printf("%s: no problems\n", path);
  return rc == 0 ? 0 : 1;
}

static void show_device(const char* type, const char* name) {
  std::printf("  %-4s %s\n", type, name[0] != '\0' ? name : "(none)");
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
    std::printf("  %-12s %4d  %s\n", key_info[i].name, key_info[i].code,
                key_info[i].label[0] != '\0' ? key_info[i].label : "(no label)");
  }
  return rc == 0 ? 0 : 1;
}

static int usage() {
  std::fprintf(stderr, "usage: pcbaconf [-v] check|show FILE\n");
  return 2;
}

int main(int argc, char** argv) {
  int arg = 1;
  if (arg < argc && std::strcmp(argv[arg], "-v") == 0) {
    pcbaconf_verbose = true;
    ++arg;
  }
  if (argc - arg != 2) return usage();
  const char* command = argv[arg];
  const char* path = argv[arg + 1];
  if (std::strcmp(command, "check") == 0) return check(path);
  if (std::strcmp(command, "show") == 0) return show(path);
  return usage();
}
