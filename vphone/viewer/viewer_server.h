// The viewer: a web page, served by vphone on 127.0.0.1, through which an
// engineer uses the virtual phone as an operator uses a real one (the live
// screen, touch, keys, the hardware's state, the log and the AT traffic,
// the result files, screenshots, restart and power cycle).
//
// The page's files (index.html, viewer.css, viewer.js) are read from the
// static directory at each request. Everything the page shows comes from
// the JSON and PNG endpoints and one stream of server-sent events (see
// event_hub.h); every request that changes the phone is a POST that must
// pass request_guard.h's checks. The endpoints are listed in
// vphone/README.md (## Viewer).
#pragma once

#include <memory>
#include <string>

namespace vphone {

namespace http {
class Server;
}

class EventHub;
class FrameFeed;
class Phone;
class PhoneSlot;
class ResultWatch;

struct ViewerOptions {
  int port = 8080;         // 0: any free port (tests)
  std::string static_dir;  // index.html, viewer.css, viewer.js; "": vphone/viewer of the source tree
  std::string ftresult;    // the ftresult tool, for the result files
};

class ViewerServer {
 public:
  ViewerServer(PhoneSlot& slot, ViewerOptions options);
  ~ViewerServer();
  ViewerServer(const ViewerServer&) = delete;
  ViewerServer& operator=(const ViewerServer&) = delete;

  // Binds 127.0.0.1:port, for this server alone, and serves on threads of
  // its own (see http_server.h). False with a message when the port is
  // taken (naming it) or no token could be made.
  bool start(std::string* error);
  // Ends every page's stream and stops serving.
  void stop();

  // The slot's hooks call these for each phone started and stopped, so
  // that the screen and the events follow the phone.
  void follow(Phone* phone);

  int port() const { return port_; }
  std::string url() const;
  const std::string& token() const { return token_; }

 private:
  void routes();

  PhoneSlot& slot_;
  ViewerOptions options_;
  std::string token_;
  int port_ = 0;
  std::unique_ptr<FrameFeed> feed_;
  std::unique_ptr<EventHub> hub_;
  std::unique_ptr<ResultWatch> results_;
  std::unique_ptr<http::Server> server_;
};

}  // namespace vphone
