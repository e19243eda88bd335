// ftresult: the engineer's look at a result file of the factory program
// (/productinfo/wholephonetest.txt or /productinfo/PCBAtest.txt).
//
//   ftresult show FILE [--json]
//
// Prints every record that belongs to a case of the program's catalogue, or
// that holds anything but zeros, with its case id, title, support and result
// word, and the summary record. A file that is not 256 bytes, or a byte
// outside the values the program writes, is reported as a problem (exit
// status 1) and shown as the raw value, never as a guessed meaning.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/catalog.h"

constexpr int kSummaryRecord = CASE_SUMMARY;

static int usage() {
  std::fprintf(stderr, "usage: ftresult show FILE [--json]\n");
  return 2;
}

// Every distinct title the catalogue gives case `id`, without "- ".
static std::string case_title(int id) {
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
      if (static_cast<int>(l.list[i].id & 0xffu) != id) continue;
      std::string t = l.list[i].title + 2;
      bool seen = false;
      for (const std::string& s : titles) seen = seen || s == t;
      if (!seen) titles.push_back(t);
    }
    if (!titles.empty() && l.list == phone_result_list) break;
  }
  std::string out;
  for (const std::string& t : titles) out += (out.empty() ? "" : " / ") + t;
  return out;
}

static const char* known_result_word(int result) {
  return result <= RESULT_NOT_SUPPORTED ? result_word(result) : nullptr;
}

// Display columns of a UTF-8 text: CJK characters take two.
static int columns(const std::string& s) {
  int n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c & 0xc0) == 0x80) continue;
    n += c < 0x80 ? 1 : 2;
  }
  return n;
}

static std::string pad(const std::string& s, int width) {
  int n = columns(s);
  return s + std::string(n < width ? static_cast<size_t>(width - n) : 0, ' ');
}

static std::string json_text(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

static std::string value_text(int v, const char* word) {
  if (word != nullptr) return std::to_string(v) + " " + word;
  char b[32];
  std::snprintf(b, sizeof b, "0x%02x (unknown)", v);
  return b;
}

int main(int argc, char** argv) {
  if (argc < 3 || std::strcmp(argv[1], "show") != 0) return usage();
  const char* path = argv[2];
  bool json = false;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--json") == 0) {
      json = true;
    } else {
      return usage();
    }
  }

  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "ftresult: cannot open %s: %s\n", path, std::strerror(errno));
    return 2;
  }
  std::vector<uint8_t> data;
  uint8_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
  std::fclose(f);

  std::vector<std::string> problems;
  if (data.size() != static_cast<size_t>(kResultFileSize)) {
    problems.push_back("the file holds " + std::to_string(data.size()) +
                       " bytes; a result file holds " + std::to_string(kResultFileSize));
    if (json) {
      std::printf("{\"file\": %s, \"size\": %zu, \"records\": [], \"summary\": null, "
                  "\"problems\": [%s]}\n",
                  json_text(path).c_str(), data.size(), json_text(problems[0]).c_str());
    } else {
      std::printf("%s: %s\nnot decoded\n", path, problems[0].c_str());
    }
    return 1;
  }

  const ResultRecord* records = reinterpret_cast<const ResultRecord*>(data.data());
  int types[2] = {0, 0};
  for (int k = 0; k < kCaseSlots; ++k) {
    const ResultRecord& r = records[k];
    std::string where = "record " + std::to_string(k) + ": ";
    char b[96];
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
    std::printf("{\"file\": %s, \"size\": %d, \"kind\": %s, \"records\": [", json_text(path).c_str(),
                kResultFileSize, json_text(kind).c_str());
    const char* sep = "";
    for (int k = 0; k < kSummaryRecord; ++k) {
      const ResultRecord& r = records[k];
      std::string title = case_title(k);
      if (title.empty() && r.support == 0 && r.result == 0 && r.id == k && r.type <= 1) continue;
      const char* word = known_result_word(r.result);
      std::printf("%s\n  {\"record\": %d, \"type\": %d, \"case_id\": %d, \"title\": %s, "
                  "\"support\": %d, \"result\": %d, \"result_word\": %s}",
                  sep, k, r.type, r.id, json_text(title).c_str(), r.support, r.result,
                  word ? json_text(word).c_str() : "null");
      sep = ",";
    }
    std::printf("\n], \"summary\": {\"result\": %d, \"result_word\": %s}, \"problems\": [",
                summary.result, summary_word ? json_text(summary_word).c_str() : "null");
    sep = "";
    for (const std::string& p : problems) {
      std::printf("%s%s", sep, json_text(p).c_str());
      sep = ", ";
    }
    std::printf("]}\n");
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
