// The viewer's HTTP server: routes, the request checks and the page's
// files. See viewer_server.h.
#include "viewer_server.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>

#include "display_device.h"
#include "event_hub.h"
#include "numbers.h"
#include "evdev.h"
#include "frame_feed.h"
#include "http_server.h"
#include "input_codes.h"
#include "json_text.h"
#include "log_daemon.h"
#include "phone.h"
#include "phone_slot.h"
#include "png_encoder.h"
#include "request_guard.h"
#include "result_files.h"
#include "result_watch.h"
#include "screen_text.h"

namespace vphone {

namespace {

// A press from /api/key lasts this long between its down and its up, so the request for one takes
// at least 60 ms to answer.
constexpr std::chrono::milliseconds kKeyHold{60};
// Stands in index.html where the page needs the token; the handler for the page's files puts the
// real one in its place as it answers.
constexpr const char* kTokenPlaceholder = "{{VIEWER_TOKEN}}";
constexpr int kError = 6;  // the log's priority

// The page's files: a fixed list, so no request names a path.
struct StaticFile {
  // The path of the GET route that answers with this file.
  const char* url;
  // Relative to static_dir, and read anew at each request.
  const char* file;
  const char* type;
};
// A file the page comes to need must be added here, since these entries are what routes() turns
// into GET routes.
constexpr StaticFile kStaticFiles[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/viewer.css", "viewer.css", "text/css; charset=utf-8"},
    {"/viewer.js", "viewer.js", "text/javascript; charset=utf-8"},
};

// Codes of the BTN_ range that are no hardware key an operator presses
// (the touch panel's and a mouse's buttons).
bool operator_key(int code) { return code < 0x100 || code >= 0x160; }

// Only fills in the response, so a handler must return after it or a later set_content would
// replace the error.
void reply_error(http::Response& res, int status, const std::string& message) {
  res.status = status;
  res.set_content(json_dump({{"error", message}}), "application/json");
}

// Leaves the status as it finds it, so a handler calls either this or reply_error, not both.
void reply_ok(http::Response& res) { res.set_content(json_dump({{"ok", true}}), "application/json"); }

// False only when the file cannot be opened, and *out is then untouched. An empty file gives true
// and an empty string. Binary mode keeps the bytes as they are on disk.
bool read_file(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  *out = text.str();
  return true;
}

// Null when the phone has no display, which each caller handles. The screen is the phone's, so the
// pointer is to be used only while the caller has the phone, as inside a with_phone callback.
Screen* screen_of(Phone& phone) {
  Display* display = phone.find_device<Display>();
  return display ? &display->screen() : nullptr;
}

// Collects the keys of all the phone's input devices in the order of the profile, each code once:
// devices with keys 114, 115 and 115, 116 give 114, 115, 116.
std::string info_json(Phone& phone, int port) {
  const Profile& profile = phone.profile();
  nlohmann::json keys = nlohmann::json::array();
  std::vector<int> seen;
  for (const InputDeviceProfile& device : profile.section<InputProfile>().devices) {
    for (int code : device.keys) {
      // Panel and mouse codes go first: 0x14a is left out, while 0x160 is just past the range and
      // stays. The search through seen is linear, which is enough for a phone's few keys.
      if (!operator_key(code) || std::find(seen.begin(), seen.end(), code) != seen.end()) continue;
      seen.push_back(code);
      keys.push_back({{"code", code}, {"name", input_code_name(InputCodeKind::kKey, code)}});
    }
  }
  return json_dump({{"profile", profile.name},
                    {"width", profile.screen_width},
                    {"height", profile.screen_height},
                    {"port", port},
                    {"keys", keys}});
}

// Size, blank flag and text all come from one capture, so they describe the same picture even if
// the phone draws meanwhile.
std::string screen_text_json(Phone& phone) {
  Screen* screen = screen_of(phone);
  nlohmann::json runs = nlohmann::json::array();
  // Without a display the answer has no width or height, and blank is false; the page must not
  // count on the size being there.
  if (!screen) return json_dump({{"blank", false}, {"runs", runs}});
  ScreenImage image = screen->capture();
  const ScreenReader* reader = ScreenReader::builtin();
  // A blank screen is not read, and without a built-in reader there is nothing to read it with:
  // both answer with empty runs, and only the blank flag tells them apart.
  if (!image.blank && reader) {
    for (const TextRun& run : reader->read(image)) {
      runs.push_back({{"text", run.text},
                      {"x", run.x},
                      {"y", run.y},
                      {"width", run.width},
                      {"colour", colour_name(run.r, run.g, run.b)}});
    }
  }
  return json_dump({{"blank", image.blank}, {"width", image.width}, {"height", image.height}, {"runs", runs}});
}

std::string state_json(Phone& phone) {
  nlohmann::json keys = nlohmann::json::array();
  for (const StateTree::Item& item : phone.state().items()) keys.push_back(state_key_json(item.key, item.value, &item.type));
  return json_dump(nlohmann::json{{"keys", keys}});
}

}  // namespace

// The feed and the hub need each other, so the callbacks capture this and look the members up when
// called. That lets feed_ be built before the hub_ it posts to. No screen is attached until
// follow(), which must come after construction.
ViewerServer::ViewerServer(PhoneSlot& slot, ViewerOptions options) : slot_(slot), options_(std::move(options)) {
  if (options_.static_dir.empty()) options_.static_dir = VPHONE_VIEWER_DIR;
  feed_ = std::make_unique<FrameFeed>([this](const Frame& frame) { hub_->post_frame(frame); });
  // The hub asks the feed for the latest frame and tells it whether anyone is watching.
  hub_ = std::make_unique<EventHub>([this] { return feed_->latest(); },
                                    [this](bool watching) { feed_->set_watching(watching); });
  results_ = std::make_unique<ResultWatch>([this] { hub_->post_results(); });
}

// The server stops first, because its handlers use feed_ and hub_.
ViewerServer::~ViewerServer() {
  stop();
  // The feed's and the watch's threads report to the hub: they go first.
  results_.reset();
  // Members are destroyed in reverse order of declaration, which would take hub_ before feed_; the
  // explicit resets keep the hub alive until nothing posts to it.
  feed_.reset();
  hub_.reset();
}

// Names the real port only after start() has succeeded; before that port_ is 0.
std::string ViewerServer::url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

// Points the feed and the hub at a new phone. With a null phone the hub gets none and the feed no
// screen; a phone without a display also gives the feed no screen.
void ViewerServer::follow(Phone* phone) {
  feed_->attach(phone ? screen_of(*phone) : nullptr);
  hub_->attach(phone);
  std::string error;
  if (!results_->follow(phone ? phone->root() : PhoneRoot(), "/productinfo", &error)) {
    phone->log().add(kError, "vphone", "the result files are not followed: " + error + "\n");
  }
}

// Makes the token, then the routes, then binds, and serves last, so the first request already
// finds everything it is checked against. Each start makes a new token, so a page loaded from an
// earlier start can no longer send changes. On failure server_ is null and stop() does nothing.
bool ViewerServer::start(std::string* error) {
  token_ = make_viewer_token();
  if (token_.empty()) {
    *error = "no random bytes for the viewer's token";
    return false;
  }
  server_ = std::make_unique<http::Server>();
  routes();
  std::string why;
  if (!server_->bind("127.0.0.1", options_.port, &why)) {
    // With port 0 there is no number to name and no other port to suggest.
    if (options_.port == 0) {
      *error = "the viewer could not bind a port on 127.0.0.1: " + why;
    } else {
      *error = "the viewer could not listen on 127.0.0.1:" + std::to_string(options_.port) + ": " + why +
               " (another vphone there?); choose a free port with --port 0 (any) or --port N";
    }
    server_.reset();
    return false;
  }
  // The port really bound, which differs from the option when that is 0. It must be set before
  // serving starts, since the Host and Origin checks compare with it.
  port_ = server_->port();
  server_->start();
  return true;
}

// May be called again, or without a successful start: a null server_ returns at once. The streams
// are ended while the server still runs, then the server itself.
void ViewerServer::stop() {
  if (!server_) return;
  hub_->shutdown();
  server_->stop();
  server_.reset();
}

// Needs server_ set. The handlers outlive this call, so they capture this and copies of locals,
// not references to them.
void ViewerServer::routes() {
  http::Server& s = *server_;
  using http::Request;
  using http::Response;

  // Every request names us by a loopback name (DNS rebinding); every
  // change carries the token and comes from our own origin.
  s.set_pre_routing_handler([this](const Request& req, Response& res) {
    // Checked for GET as well, because the answer to "/" contains the token: a foreign page that
    // could read it could then send changes.
    const std::string host = req.get_header_value("Host");
    if (!host_allowed(host, port_)) {
      reply_error(res, 403, "this server answers only to 127.0.0.1 and localhost");
      return http::PreRouting::kHandled;
    }
    // GET and HEAD pass without a token, so no GET route may change the phone. Any other method,
    // known or not, is checked.
    if (req.method != "GET" && req.method != "HEAD") {
      std::string why = check_change_request(host, req.get_header_value("Origin"),
                                             req.get_header_value("X-Viewer-Token"), token_, port_);
      // An empty text means the request may go on; otherwise it is the reason sent back.
      if (!why.empty()) {
        reply_error(res, 403, why);
        return http::PreRouting::kHandled;
      }
    }
    return http::PreRouting::kUnhandled;
  });
  // Nothing is stored because the page holds a token that lasts for one start, and the frame
  // changes under the same address. blob: lets the page show images it builds from fetched bytes.
  s.set_post_routing_handler([](const Request&, Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Content-Security-Policy",
                   "default-src 'self'; img-src 'self' blob:; frame-ancestors 'none'; form-action 'none'");
  });

  for (const StaticFile& file : kStaticFiles) {
    s.Get(file.url, [this, file](const Request&, Response& res) {
      std::string text;
      if (!read_file(options_.static_dir + "/" + file.file, &text)) {
        reply_error(res, 500, std::string("the viewer's ") + file.file + " is missing from " + options_.static_dir);
        return;
      }
      // Only the page itself gets the token, and only the first placeholder is replaced; the style
      // sheet and the script go out as they are on disk.
      if (std::string(file.file) == "index.html") {
        size_t at = text.find(kTokenPlaceholder);
        if (at != std::string::npos) text.replace(at, std::strlen(kTokenPlaceholder), token_);
      }
      res.set_content(text, file.type);
    });
  }

  // Runs `fn` with the phone, or answers 503 while none runs (a power
  // cycle in progress).
  auto with_phone = [this](Response& res, const std::function<void(Phone&)>& fn) {
    // When there is no phone fn has not run, so the 503 is the only answer written.
    if (!slot_.with_phone(fn)) reply_error(res, 503, "the phone is not running");
  };

  // with_phone is copied into each handler: it is a local of routes() and would be gone by the
  // first request.
  s.Get("/api/info", [this, with_phone](const Request&, Response& res) {
    with_phone(res, [&](Phone& phone) { res.set_content(info_json(phone, port_), "application/json"); });
  });
  s.Get("/api/state", [with_phone](const Request&, Response& res) {
    with_phone(res, [&](Phone& phone) { res.set_content(state_json(phone), "application/json"); });
  });
  s.Get("/api/screen/text", [with_phone](const Request&, Response& res) {
    with_phone(res, [&](Phone& phone) { res.set_content(screen_text_json(phone), "application/json"); });
  });
  s.Get("/api/results", [this, with_phone](const Request&, Response& res) {
    with_phone(res, [&](Phone& phone) {
      res.set_content(result_files_json(phone, options_.ftresult), "application/json");
    });
  });
  // Hands out the feed's last PNG without going through the slot, so it does not answer 503. frame
  // is a local copy, so the sequence number belongs to the picture sent.
  s.Get("/api/frame.png", [this](const Request&, Response& res) {
    Frame frame = feed_->latest();
    if (!frame.png) {
      reply_error(res, 404, "nothing is shown on the screen yet");
      return;
    }
    res.set_header("X-Frame-Seq", std::to_string(frame.seq));
    res.set_content(*frame.png, "image/png");
  });
  // Unlike /api/frame.png, this captures and encodes the screen at the moment of the request.
  s.Get("/api/screenshot.png", [with_phone](const Request&, Response& res) {
    with_phone(res, [&](Phone& phone) {
      Screen* screen = screen_of(phone);
      std::string png, error;
      // Without a screen the encoder is not called and error stays empty, which is why the message
      // is chosen by screen.
      if (!screen || !encode_png(screen->capture(), &png, &error)) {
        reply_error(res, 404, screen ? error : "this phone has no display");
        return;
      }
      char name[96];
      time_t now = time(nullptr);
      struct tm tm;
      // Handlers can run on several threads, and localtime would share one buffer among them.
      // tm_year counts from 1900 and tm_mon from 0, so 125 and 2 become 2025 and 03 in the name.
      localtime_r(&now, &tm);
      std::snprintf(name, sizeof name, "vphone-%04d%02d%02d-%02d%02d%02d.png", tm.tm_year + 1900,
                    tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
      res.set_header("Content-Disposition", std::string("attachment; filename=\"") + name + "\"");
      res.set_content(png, "image/png");
    });
  });
  // The page's event stream, served by the server's loop (no worker is
  // held): the hub queues the events and wakes the loop.
  s.Stream("/api/events", [this](const Request&, Response&) -> std::shared_ptr<http::StreamSource> {
    return hub_->connect();
  });

  s.Post("/api/key", [with_phone](const Request& req, Response& res) {
    // Stays -1 when neither parameter is given, and code wins when both are. The result of
    // parse_int is not tested, so a failed parse has to leave -1 here for the check below to
    // refuse it.
    int code = -1;
    if (req.has_param("code")) {
      parse_int(req.get_param_value("code"), 0, input_code_max(InputCodeKind::kKey), &code);
    } else if (req.has_param("name")) {
      code = input_code(InputCodeKind::kKey, req.get_param_value("name"));
    }
    const std::string action = req.get_param_value("action");
    if (code < 0 || (action != "down" && action != "up" && action != "press")) {
      reply_error(res, 400, "want code=N or name=KEY and action=down|up|press");
      return;
    }
    with_phone(res, [&](Phone& phone) {
      InputDevices* inputs = phone.find_device<InputDevices>();
      bool ok = inputs != nullptr;
      if (ok && action == "press") {
        // The down alone decides the answer. Both calls and the wait are in one with_phone
        // callback, so the up goes to the same devices as the down. A client that sends "down"
        // must send the "up" itself.
        ok = inputs->key(code, 1);
        std::this_thread::sleep_for(kKeyHold);
        inputs->key(code, 0);
      } else if (ok) {
        ok = inputs->key(code, action == "down" ? 1 : 0);
      }
      if (ok) {
        reply_ok(res);
      } else {
        reply_error(res, 400, "no input device of this phone has key " + std::to_string(code));
      }
    });
  });
  s.Post("/api/touch", [with_phone](const Request& req, Response& res) {
    const std::string action = req.get_param_value("action");
    int x = 0, y = 0, slot = 0;
    bool ok = (action == "down" || action == "move" || action == "up") &&
              parse_int(req.has_param("slot") ? req.get_param_value("slot") : "0", 0, 63, &slot);
    // Lifting a finger needs only its slot, so x and y are neither required nor parsed for "up". A
    // missing slot means 0.
    if (ok && action != "up")
      ok = parse_int(req.get_param_value("x"), 0, INT_MAX, &x) && parse_int(req.get_param_value("y"), 0, INT_MAX, &y);
    if (!ok) {
      reply_error(res, 400, "want action=down|move|up, x and y in screen pixels, slot");
      return;
    }
    with_phone(res, [&](Phone& phone) {
      InputDevices* inputs = phone.find_device<InputDevices>();
      const Profile& profile = phone.profile();
      // Stands only if inputs is null; otherwise the touch call that fails gives its own message.
      std::string error = "this phone has no input devices";
      // Points past the edge are moved onto it rather than refused: on a 720x1280 screen,
      // 5000,1300 becomes 719,1279. The parse has already ruled out negative values.
      x = std::min(x, profile.screen_width - 1);
      y = std::min(y, profile.screen_height - 1);
      bool done = inputs && (action == "down"   ? inputs->touch_down(x, y, slot, &error)
                             : action == "move" ? inputs->touch_move(x, y, slot, &error)
                                                : inputs->touch_up(slot, &error));
      if (done) {
        reply_ok(res);
      } else {
        reply_error(res, 400, error);
      }
    });
  });
  s.Post("/api/state", [with_phone](const Request& req, Response& res) {
    // Only presence is checked, so an empty value goes on to set_input, which decides whether the
    // key takes it.
    if (!req.has_param("key") || !req.has_param("value")) {
      reply_error(res, 400, "want key and value");
      return;
    }
    with_phone(res, [&](Phone& phone) {
      std::string error;
      if (phone.state().set_input(req.get_param_value("key"), req.get_param_value("value"), &error)) {
        reply_ok(res);
      } else {
        reply_error(res, 400, error);
      }
    });
  });
  s.Post("/api/restart", [with_phone](const Request&, Response& res) {
    with_phone(res, [&](Phone& phone) {
      // Acts on the phone already in the slot, and the answer is sent once the call returns.
      phone.restart("");
      reply_ok(res);
    });
  });
  s.Post("/api/power-cycle", [this](const Request&, Response& res) {
    std::string error;
    // Goes to the slot itself and not through with_phone, because it replaces the very phone that
    // such a callback would be using.
    if (slot_.power_cycle(&error)) {
      reply_ok(res);
    } else {
      reply_error(res, 500, "the new phone did not start: " + error);
    }
  });
}

}  // namespace vphone
