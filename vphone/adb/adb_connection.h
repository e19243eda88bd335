// One client connection of the debug bridge: the handshake (CNXN, then
// AUTH with a fresh random token until the client signs it with the
// user's key), then the streams the client opens (OPEN/OKAY/WRTE/CLSE).
//
// Flow control is the protocol's: a stream sends its next WRTE only after
// the client's OKAY for the last, and we answer a client's WRTE with OKAY
// only once its bytes have reached the process behind the stream, so a
// slow reader on either side holds up its own stream and nothing else.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "adb_message.h"
#include "adb_service.h"

namespace vphone {
class AdbServer;
}

namespace vphone::adb {

class Connection {
 public:
  Connection(AdbServer& server, int fd);
  ~Connection();
  // Serves until the client goes away, breaks the protocol, or the
  // socket is shut down.
  void run();

 private:
  struct Stream;

  bool handle(const Message& m);
  void on_connect(const Message& m);
  void on_auth(const Message& m);
  void on_open(const Message& m);
  void on_write(const Message& m);
  void on_okay(const Message& m);
  void on_close(const Message& m);

  bool open_process(Stream& s, const ServiceRequest& request, std::string* error);
  // Moves bytes between the stream and its process; false once the stream
  // has ended (it is then closed and removed).
  void pump(Stream& s, short in_events, short out_events, short err_events);
  void feed_child(Stream& s, const std::string& data);
  void flush_child(Stream& s);
  void read_output(Stream& s, int fd, uint8_t packet_id);
  void finish(Stream& s);
  void drop(uint32_t local_id, bool tell_client);
  void send(uint32_t command, uint32_t arg0, uint32_t arg1, std::string_view payload);
  void send_auth_token();

  AdbServer& server_;
  int fd_;
  bool alive_ = true;
  MessageReader reader_;
  enum State { kWaitConnect, kWaitAuth, kOnline } state_ = kWaitConnect;
  uint32_t version_ = kVersionMin;
  uint32_t max_payload_ = 4096;
  std::string token_;
  int auth_failures_ = 0;
  bool refused_reported_ = false;
  uint32_t next_id_ = 1;
  std::map<uint32_t, std::unique_ptr<Stream>> streams_;
};

}  // namespace vphone::adb
