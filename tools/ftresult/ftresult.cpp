// ftresult: the engineer's look at a result file of the factory program
// (/productinfo/wholephonetest.txt or /productinfo/PCBAtest.txt).
//
//   ftresult show [--json] FILE   (options may come before or after FILE)
//
// Prints every record that belongs to a case of the program's catalogue, or
// that holds anything but zeros, with its case id, title, support and result
// word, and the summary record. A file that is not 256 bytes, or a byte
// outside the values the program writes, is reported as a problem (exit
// status 1) and shown as the raw value, never as a guessed meaning.
#include <getopt.h>
#include <sys/stat.h>

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/catalog.h"

// Decodes a saved result file into a table or one JSON object and judges whether its bytes are
// sound. main parses the options, reads the whole file, checks its size, then views the bytes as
// records in place. A first pass over the records collects problems and counts the types; a second
// prints them with titles from case_title and words from known_result_word. The problem list is
// shared by both output forms and decides the exit status, so bad bytes are still shown rather
// than stopping the decoding.
constexpr int kSummaryRecord = CASE_SUMMARY;

static const char kUsage[] =
    "usage: ftresult show [--json] FILE\n"
    "  show FILE    every record of the file with its case title and words\n"
    "  --json       the same as one JSON object\n"
    "  -h, --help   this text\n"
    "exit status: 0 a sound file, 1 a file with problems (listed), 2 a usage\n"
    "error or a file that cannot be read\n";

// Returns the exit status for a usage error, so main can report and leave in one return statement.
static int usage_error(const std::string& message) {
  std::fprintf(stderr, "ftresult: %s\n%s", message.c_str(), kUsage);
  return 2;
}

// Every distinct title the catalogue gives case `id`, without "- ".
static std::string case_title(int id) {
  // The order matters: phone_result_list comes first because a title found there ends the search.
  const struct {
    const TestCase* list;
    int rows;
  } lists[] = {{phone_result_list, kPhoneResultRows},
               {suggestion_result_list, kSuggestionResultRows},
               {auto_test_list, kAutoTestRows},
               {single_test_list, kSingleTestRows}};
  std::vector<std::string> titles;
  for (const auto& l : lists) {
    for (int i = 0; i < l.rows; ++i) {
      // Compares the low byte of the catalogue id, so an id of 0x0105 would match case 5.
      if (static_cast<int>(l.list[i].id & 0xffu) != id) continue;
      // Skips the two characters of the leading "- ", so every title in these lists must be at
      // least that long.
      std::string t = l.list[i].title + 2;
      bool seen = false;
      for (const std::string& s : titles) seen = seen || s == t;
      if (!seen) titles.push_back(t);
    }
    // The other lists are searched when the phone's result list has no title for the case. Their
    // differing titles are then joined, as in "A / B".
    if (!titles.empty() && l.list == phone_result_list) break;
  }
  std::string out;
  for (const std::string& t : titles) out += (out.empty() ? "" : " / ") + t;
  return out;
}

// The range check comes before the lookup, so result_word is not asked about a code above
// RESULT_NOT_SUPPORTED. A null return makes value_text print the raw byte and the JSON hold null.
static const char* known_result_word(int result) {
  return result <= RESULT_NOT_SUPPORTED ? result_word(result) : nullptr;
}

// Display columns of a UTF-8 text as the C library measures them (main
// sets a UTF-8 character type); a text it cannot measure counts its bytes.
static int columns(const std::string& s) {
  // A UTF-8 text never has more characters than bytes, so one wide character per byte plus the
  // terminator is enough room.
  std::vector<wchar_t> wide(s.size() + 1);
  size_t n = std::mbstowcs(wide.data(), s.c_str(), wide.size());
  if (n == static_cast<size_t>(-1)) return static_cast<int>(s.size());
  int width = wcswidth(wide.data(), n);
  // wcswidth gives -1 when the text holds a non-printable character; the byte count stands in for
  // it.
  return width < 0 ? static_cast<int>(s.size()) : width;
}

// Pads by display columns, because printf counts bytes and a Chinese character takes three bytes
// but two columns. A text already wider than the column is kept whole.
static std::string pad(const std::string& s, int width) {
  int n = columns(s);
  return s + std::string(n < width ? static_cast<size_t>(width - n) : 0, ' ');
}

using Json = nlohmann::json;

// A JSON text; bytes that are not UTF-8 become U+FFFD.
static std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// With a word, 1 becomes "1 yes"; without one, 2 becomes "0x02 (unknown)".
static std::string value_text(int v, const char* word) {
  if (word != nullptr) return std::to_string(v) + " " + word;
  char b[32];
  std::snprintf(b, sizeof b, "0x%02x (unknown)", v);
  return b;
}

// A UTF-8 character type for wcswidth, whatever the caller's locale.
static void use_utf8_ctype() {
  // Tries the caller's own locale first and keeps it if its name shows UTF-8. Otherwise the two
  // spellings of the C locale with UTF-8 are tried in turn.
  const char* name = std::setlocale(LC_CTYPE, "");
  if (name != nullptr && (std::strstr(name, "UTF-8") != nullptr || std::strstr(name, "utf8") != nullptr)) return;
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) std::setlocale(LC_CTYPE, "C.utf8");
}

int main(int argc, char** argv) {
  static const option kOptions[] = {
      {"json", no_argument, nullptr, 'j'},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  bool json = false;
  // Silences getopt's own messages, since usage_error prints them with the usage text.
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, "h", kOptions, nullptr)) != -1) {
    if (c == 'j') {
      json = true;
    } else if (c == 'h') {
      std::fputs(kUsage, stdout);
      // For an unknown short option getopt_long leaves its character in optopt; for an unknown
      // long one optopt is 0, and the text is taken from argv just before optind.
      return 0;
    } else if (optopt != 0) {
      return usage_error(std::string("unknown option -") + static_cast<char>(optopt));
    } else {
      return usage_error(std::string("unknown option ") + argv[optind - 1]);
    }
  }
  // By now getopt_long has moved the options ahead of the other arguments, so optind points at the
  // command even when --json came last.
  if (optind >= argc || std::strcmp(argv[optind], "show") != 0) {
    return usage_error(optind >= argc ? "no command" : std::string("unknown command ") + argv[optind]);
  }
  if (argc - optind != 2) return usage_error("show takes one FILE");
  const char* path = argv[optind + 1];
  use_utf8_ctype();

  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "ftresult: cannot open %s: %s\n", path, std::strerror(errno));
    return 2;
  }
  // Opening a directory for reading can succeed on Linux, so the kind of file is checked on the
  // open stream.
  struct stat st = {};
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fclose(f);
    std::fprintf(stderr, "ftresult: %s is %s, not a result file\n", path,
                 S_ISDIR(st.st_mode) ? "a directory" : "not a regular file");
    return 2;
  }
  std::vector<uint8_t> data;
  uint8_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
  std::fclose(f);

  std::vector<std::string> problems;
  // The size must match before the bytes are viewed as records, or the loops below would read past
  // the end. The JSON form keeps its usual keys except "kind", with no records and a null summary.
  if (data.size() != static_cast<size_t>(kResultFileSize)) {
    problems.push_back("the file holds " + std::to_string(data.size()) +
                       " bytes; a result file holds " + std::to_string(kResultFileSize));
    if (json) {
      Json out = {{"file", path},          {"size", data.size()},        {"records", Json::array()},
                  {"summary", nullptr},    {"problems", problems}};
      std::printf("%s\n", dump(out).c_str());
    } else {
      std::printf("%s: %s\nnot decoded\n", path, problems[0].c_str());
    }
    return 1;
  }

  // The records point into data, which must stay unchanged from here on.
  const ResultRecord* records = reinterpret_cast<const ResultRecord*>(data.data());
  int types[2] = {0, 0};
  for (int k = 0; k < kCaseSlots; ++k) {
    const ResultRecord& r = records[k];
    std::string where = "record " + std::to_string(k) + ": ";
    char b[96];
    // A type byte above 1 must not reach the counter, whose array has two places. It is left
    // uncounted, so neither total reaches kCaseSlots and the kind becomes "mixed record types".
    if (r.type > 1) {
      std::snprintf(b, sizeof b, "type byte 0x%02x is neither 0 nor 1", r.type);
      problems.push_back(where + b);
    } else {
      ++types[r.type];
    }
    if (r.id != k) {
      std::snprintf(b, sizeof b, "case id byte %d differs from the record's index", r.id);
      problems.push_back(where + b);
    }
    // The summary record's support byte is exempt from this check.
    if (k != CASE_SUMMARY && r.support > 1) {
      std::snprintf(b, sizeof b, "support byte 0x%02x is neither 0 nor 1", r.support);
      problems.push_back(where + b);
    }
    if (r.result > RESULT_NOT_SUPPORTED) {
      std::snprintf(b, sizeof b, "result byte 0x%02x is no result code", r.result);
      problems.push_back(where + b);
    }
  }
  const char* kind = types[1] == 0 && types[0] == kCaseSlots   ? "whole-phone file (type 0)"
                     : types[0] == 0 && types[1] == kCaseSlots ? "board file (type 1)"
                                                               : "mixed record types";
  const ResultRecord& summary = records[CASE_SUMMARY];
  const char* summary_word = known_result_word(summary.result);

  if (json) {
    Json list = Json::array();
    for (int k = 0; k < kSummaryRecord; ++k) {
      const ResultRecord& r = records[k];
      std::string title = case_title(k);
      // A record without a title is left out when it is blank. Its id must still equal its index
      // and its type be 0 or 1, so a record with a problem stays visible.
      if (title.empty() && r.support == 0 && r.result == 0 && r.id == k && r.type <= 1) continue;
      const char* word = known_result_word(r.result);
      list.push_back({{"record", k},
                      {"type", r.type},
                      {"case_id", r.id},
                      {"title", title},
                      {"support", r.support},
                      {"result", r.result},
                      {"result_word", word ? Json(word) : Json(nullptr)}});
    }
    Json out = {{"file", path},
                {"size", kResultFileSize},
                {"kind", kind},
                {"records", list},
                {"summary",
                 {{"result", summary.result}, {"result_word", summary_word ? Json(summary_word) : Json(nullptr)}}},
                {"problems", problems}};
    std::printf("%s\n", dump(out).c_str());
  } else {
    std::printf("%s: %d bytes, %s\n\n", path, kResultFileSize, kind);
    std::printf("%s  %s  %s  %s\n", pad("id", 3).c_str(), pad("title", 24).c_str(),
                pad("support", 15).c_str(), "result");
    for (int k = 0; k < kSummaryRecord; ++k) {
      const ResultRecord& r = records[k];
      std::string title = case_title(k);
      if (title.empty() && r.support == 0 && r.result == 0 && r.id == k && r.type <= 1) continue;
      const char* support = r.support == 1 ? "yes" : r.support == 0 ? "no" : nullptr;
      char id[8];
      // Shows the id byte stored in the file, while the title belongs to the record's index; the
      // two can differ in a damaged file.
      std::snprintf(id, sizeof id, "%3d", r.id);
      std::printf("%s  %s  %s  %s\n", id, pad(title.empty() ? "-" : title, 24).c_str(),
                  pad(value_text(r.support, support), 15).c_str(),
                  value_text(r.result, known_result_word(r.result)).c_str());
    }
    std::printf("\nsummary (record 63): %s\n", value_text(summary.result, summary_word).c_str());
    if (!problems.empty()) {
      std::printf("\nproblems:\n");
      for (const std::string& p : problems) std::printf("  %s\n", p.c_str());
    }
  }
  return problems.empty() ? 0 : 1;
}
