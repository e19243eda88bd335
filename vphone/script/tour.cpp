// The screen gallery. The walk drives the phone with the scenario verbs, by
// meaning: a row is opened with `tap text`, a menu's further page with its
// middle button, and a screen is left with its fail button, then the power
// key, then volume down (verdicts only this scratch phone keeps); a screen
// that none of them ends is left by restarting the program and walking the
// menu path again. A screen is a menu when it shows "- " rows below its
// title; menus are walked two levels deep (the root menu and its menus).
// A screen is pictured as it stands once it has had time to draw itself,
// or, when it ends sooner and gives the menu back, as it last stood.
#include "tour.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "menu_reader.h"
#include "report.h"
#include "verbs_shared.h"

namespace vphone {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxDepth = 2;
constexpr int kMaxPages = 6;
// How long a screen gets to draw itself after its row was tapped, and how
// often it is looked at meanwhile.
constexpr std::chrono::milliseconds kSettle{1500};
constexpr std::chrono::milliseconds kLook{50};

struct Entry {
  std::vector<std::string> path;  // the rows tapped from the root menu
  std::string title;
  std::string file;               // PNG, relative to the gallery
  bool menu = false;
};

class Tour {
 public:
  Tour(const TourOptions& options, std::ostream& out, ScriptContext& context)
      : options_(options), out_(out), c_(context) {}

  bool run() {
    if (!step("boot") || !step("wait text \"工厂测试模式\" 20")) return false;
    // The root menu's title is whatever the phone shows now.
    ShownMenu root = read();
    root_title_ = root.title;
    walk({}, root, 1);
    return ok_;
  }

  const std::vector<Entry>& entries() const { return entries_; }

 private:
  bool step(const std::string& line) {
    StepResult r = run_script_line(c_, line);
    if (!r.ok) last_error_ = r.message;
    return r.ok;
  }

  ShownMenu read() { return read_menu(c_); }

  bool shows(const std::string& text) {
    ShownMenu s = read();
    if (s.title == text) return true;
    return std::find(s.rows.begin(), s.rows.end(), text) != s.rows.end();
  }

  // Saves the screen as it is now, or `image` of it when given.
  void save(const std::vector<std::string>& path, const std::string& title, bool menu,
            const ScreenImage* image = nullptr) {
    Entry e;
    e.path = path;
    e.title = title;
    e.menu = menu;
    e.file = "screen-" + std::to_string(entries_.size() + 1) + ".png";
    const std::string file = options_.out_dir + "/" + e.file;
    bool saved = image ? save_png(*image, file, &last_error_) : step("shot " + as_script_text(file));
    if (!saved) {
      out_ << "tour: " << (title.empty() ? "(no title)" : title) << ": " << last_error_ << "\n";
      ok_ = false;
      return;
    }
    if (image) c_.shots().push_back(file);
    std::string where;
    for (const std::string& p : path) where += (where.empty() ? "" : " > ") + p;
    out_ << e.file << "  " << (where.empty() ? "(root)" : where) << "  [" << title << "]" << std::endl;
    entries_.push_back(std::move(e));
  }

  // Shows `row` on the menu now on screen, turning its pages.
  bool find_row(const std::string& row) {
    for (int page = 0; page < kMaxPages; ++page) {
      if (shows(row)) return true;
      if (!step("tap button middle")) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
    }
    return shows(row);
  }

  // What a row of the menu titled `menu_title` opened, and its picture:
  // the screen as it stands after kSettle, or, for one that ends sooner
  // and gives the menu back (a check that needs no operator), the last
  // look at it before it went. A row that shows no screen of its own
  // leaves what is on the screen then.
  ShownMenu opened_screen(const std::string& menu_title, ScreenImage* image) {
    std::string error;
    Screen* screen = find_screen(c_, &error);
    if (!screen) return {};
    const auto end = std::chrono::steady_clock::now() + kSettle;
    ShownMenu seen;
    bool have = false;
    for (;;) {
      ScreenImage now = screen->capture();
      ShownMenu s = read_menu(now);
      if (!s.title.empty() && s.title != menu_title) {
        seen = std::move(s);
        *image = std::move(now);
        have = true;
      } else if (have && s.title == menu_title) {
        break;
      }
      if (std::chrono::steady_clock::now() >= end) break;
      std::this_thread::sleep_for(kLook);
    }
    if (!have) {
      *image = screen->capture();
      seen = read_menu(*image);
    }
    return seen;
  }

  // Waits until the screen now shows the menu titled `title` (the screen
  // as it is, not frames gone by).
  bool on_menu(const std::string& title, std::chrono::milliseconds within) {
    auto end = std::chrono::steady_clock::now() + within;
    while (true) {
      ShownMenu s = read();
      if (s.title == title && !s.rows.empty()) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }

  // Back on the menu titled `title` at `path`, by the fail button, a key
  // or a restart.
  bool back_to(const std::vector<std::string>& path, const std::string& title) {
    for (const char* leave : {"tap button fail", "press power", "press volumedown"}) {
      if (on_menu(title, std::chrono::milliseconds(0))) return true;
      step(leave);
      if (on_menu(title, std::chrono::seconds(3))) return true;
    }
    out_ << "tour: restarting the program to reach " << title << "\n";
    if (!step("reboot") || !on_menu(root_title_, std::chrono::seconds(20))) return false;
    for (const std::string& row : path) {
      if (!find_row(row) || !step("tap text " + as_script_text(row))) return false;
      std::this_thread::sleep_for(kSettle);
    }
    return on_menu(title, std::chrono::seconds(3));
  }

  void walk(const std::vector<std::string>& path, const ShownMenu& menu, int depth) {
    save(path, menu.title, true);
    // Each page's rows, as the menu pages through them.
    std::vector<std::string> rows;
    for (int page = 0; page < kMaxPages; ++page) {
      ShownMenu now = read();
      size_t before = rows.size();
      for (const std::string& r : now.rows) {
        if (std::find(rows.begin(), rows.end(), r) == rows.end()) rows.push_back(r);
      }
      if (rows.size() == before || depth == 1) break;
      if (!step("tap button middle")) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
    }
    if (depth > 1 && !back_to(path, menu.title)) {
      ok_ = false;
      return;
    }
    for (const std::string& row : rows) {
      if (static_cast<size_t>(depth) <= options_.only.size() && row != options_.only[depth - 1]) continue;
      std::vector<std::string> here = path;
      here.push_back(row);
      if (!find_row(row) || !step("tap text " + as_script_text(row))) {
        out_ << "tour: cannot open " << row << ": " << last_error_ << "\n";
        ok_ = false;
        if (!back_to(path, menu.title)) return;
        continue;
      }
      ScreenImage picture;
      ShownMenu opened = opened_screen(menu.title, &picture);
      bool is_menu = !opened.rows.empty() && opened.title != menu.title && depth < kMaxDepth;
      if (is_menu) {
        walk(here, opened, depth + 1);
      } else {
        save(here, opened.title.empty() ? row : opened.title, false, &picture);
      }
      if (!back_to(path, menu.title)) {
        out_ << "tour: lost the way back to " << menu.title << ": " << last_error_ << "\n";
        ok_ = false;
        return;
      }
    }
  }

  const TourOptions& options_;
  std::ostream& out_;
  ScriptContext& c_;
  std::string root_title_;
  std::string last_error_;
  std::vector<Entry> entries_;
  bool ok_ = true;
};

std::string gallery_html(const std::vector<Entry>& entries, const std::string& profile) {
  std::string h =
      "<!DOCTYPE html>\n<html lang=\"zh\"><head><meta charset=\"utf-8\">\n<title>Screens of the factory "
      "test program</title>\n<style>\nbody{font:14px sans-serif;margin:1em 2em}\n"
      "figure{display:inline-block;vertical-align:top;margin:8px;width:250px}\n"
      "img{width:240px;border:1px solid #888}figcaption b{display:block}small{color:#555}\n"
      "</style></head><body>\n<h1>Screens of the factory test program</h1>\n<p>Phone profile <code>" +
      markup_escape(profile) + "</code>, " + std::to_string(entries.size()) + " screens.</p>\n";
  for (const Entry& e : entries) {
    std::string where;
    for (const std::string& p : e.path) where += (where.empty() ? "" : " › ") + p;
    h += "<figure><a href=\"" + markup_escape(e.file) + "\"><img src=\"" + markup_escape(e.file) + "\" alt=\"" +
         markup_escape(e.title) + "\"></a><figcaption><b>" + markup_escape(e.title) + "</b><small>" +
         (e.menu ? "menu · " : "") + markup_escape(where.empty() ? "root menu" : where) +
         "</small></figcaption></figure>\n";
  }
  return h + "</body></html>\n";
}

}  // namespace

int run_tour(const TourOptions& options, std::ostream& out) {
  std::error_code ec;
  fs::create_directories(options.out_dir, ec);
  fs::create_directories(options.script.state_root, ec);
  std::string pattern = options.script.state_root + "/tour-XXXXXX";
  std::vector<char> dir(pattern.begin(), pattern.end());
  dir.push_back('\0');
  if (ec || !mkdtemp(dir.data())) {
    out << "tour: cannot make a state directory under " << options.script.state_root << "\n";
    return 1;
  }
  bool ok = false;
  std::vector<Entry> entries;
  {
    ScriptContext context(options.script, options.out_dir + "/tour.vps", dir.data());
    std::string error;
    if (!context.select_profile(options.profile, &error)) {
      out << "tour: " << error << "\n";
      return 1;
    }
    Tour tour(options, out, context);
    ok = tour.run();
    entries = tour.entries();
  }
  std::ofstream page(options.out_dir + "/index.html", std::ios::trunc);
  page << gallery_html(entries, options.profile);
  out << entries.size() << " screens in " << options.out_dir << "/index.html\n";
  return ok && page.good() && !entries.empty() ? 0 : 1;
}

}  // namespace vphone
