#pragma once

// A bare TCP server on 127.0.0.1 for failures no HTTP server produces: it reads one request per
// connection, writes a fixed byte script (a cut body, nothing at all) and closes, with a reset
// instead of an orderly close when asked.
//
//   tarvin::test::ScriptedSocketServer cut("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhalf");
//   fetch(cut.url());  // the body ends early

#include <atomic>
#include <string>
#include <thread>

#include "support/raw_socket.hpp"

namespace tarvin::test {

class ScriptedSocketServer {
 public:
  enum class Close { Orderly, Reset };

  explicit ScriptedSocketServer(std::string reply, Close close = Close::Orderly);
  ~ScriptedSocketServer();
  ScriptedSocketServer(const ScriptedSocketServer&) = delete;
  ScriptedSocketServer& operator=(const ScriptedSocketServer&) = delete;

  int port() const noexcept { return port_; }
  // "http://127.0.0.1:<port>/file"
  std::string url() const;

 private:
  RawSocket listener_ = kNoSocket;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace tarvin::test
