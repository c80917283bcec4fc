/*
 * A background thread takes one connection at a time, reads once, sends the script and closes,
 * until the destructor takes the listener away.
 */
#include "support/scripted_socket_server.hpp"

#include <utility>

namespace tarvin::test {

ScriptedSocketServer::ScriptedSocketServer(std::string reply, Close close) {
  listener_ = listen_on_loopback(port_);
  thread_ = std::thread([this, reply = std::move(reply), close] {
    while (!stopping_) {
      const RawSocket connection = accept_connection(listener_);
      if (connection == kNoSocket) return;
      char buffer[4096];
      receive_some(connection, buffer, sizeof buffer);  // the request
      if (!reply.empty()) send_all(connection, reply);
      if (close == Close::Reset) reset_on_close(connection);
      close_socket(connection);
    }
  });
}

ScriptedSocketServer::~ScriptedSocketServer() {
  stopping_ = true;
  // A thread blocked in accept does not look at stopping_, so the listener must go before join,
  // which would otherwise wait on.
  shut_down(listener_);
  close_socket(listener_);
  thread_.join();
}

std::string ScriptedSocketServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/file";
}

}  // namespace tarvin::test
