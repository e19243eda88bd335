/*
 * Sorts the text runs read from a screen picture into reading order, takes the first as the title
 * and divides the rest into menu rows and other texts. The overload for a script context captures
 * the current screen and hands it to the one for a picture. The quoting helper turns such a text
 * into a word that split_script_line reads back unchanged.
 */
#include "menu_reader.h"

#include <algorithm>

#include "verbs_shared.h"

namespace vphone {

namespace {

// A result list's row: a case title, a colon and its verdict word.
bool is_result_row(const std::string& text) {
  // The first colon counts, so "A:B:成功" is no row: its word would be "B:成功".
  size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string word = text.substr(colon + 1);
  return word == "未测" || word == "成功" || word == "失败" || word == "不支持";
}

}  // namespace

ShownMenu read_menu(ScriptContext& c) {
  std::string error;
  Screen* screen = find_screen(c, &error);
  if (!screen) return {};
  return read_menu(screen->capture());
}

ShownMenu read_menu(const ScreenImage& image) {
  ShownMenu s;
  std::vector<TextRun> runs = read_image(image);
  std::sort(runs.begin(), runs.end(), [](const TextRun& a, const TextRun& b) {
    return a.y != b.y ? a.y < b.y : a.x < b.x;
  });
  // front() needs at least one run.
  if (runs.empty()) return s;
  s.title = runs.front().text;
  for (size_t k = 1; k < runs.size(); ++k) {
    if (runs[k].text.rfind("- ", 0) == 0 || is_result_row(runs[k].text)) {
      s.rows.push_back(runs[k].text);
      // The highlighted row's text is drawn in the selected colour.
      if (runs[k].r == 17 && runs[k].g == 9 && runs[k].b == 14) s.selected = runs[k].text;
    } else {
      s.texts.push_back(runs[k].text);
    }
  }
  return s;
}

std::string as_script_text(const std::string& text) {
  std::string out = "\"";
  for (char ch : text) {
    if (ch == '"' || ch == '\\') out += '\\';
    if (ch == '\n') {
      out += "\\n";
      continue;
    }
    out += ch;
  }
  return out + "\"";
}

}  // namespace vphone
