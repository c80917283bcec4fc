/*
 * One thread takes connections one after another, reads the request head and sends blocks of body
 * until a send fails or the limit is reached. The count of body bytes passes through last_sent_,
 * under mutex_, to the caller waiting for it. The destructor shuts the sockets down to wake the
 * thread, then joins it.
 */
#include "support/flooding_server.hpp"

#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace tarvin::test {
namespace {

constexpr std::size_t kBlock = 64 * 1024;

// Reads up to the end of the request head.
bool read_request_head(RawSocket fd) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const std::ptrdiff_t got = receive_some(fd, buffer, sizeof buffer);
    if (got <= 0) return false;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

}  // namespace

FloodingServer::FloodingServer(Body body) : body_(body) {
  listener_ = listen_on_loopback(port_);
  thread_ = std::thread([this] {
    while (true) {
      const RawSocket fd = accept_connection(listener_);
      if (fd == kNoSocket) return;
      connection_ = fd;
      serve(fd);
      connection_ = kNoSocket;
      close_socket(fd);
    }
  });
}

FloodingServer::~FloodingServer() {
  shut_down(listener_);
  close_socket(listener_);
  // A client that still reads would keep the server sending until it gives up.
  if (const RawSocket fd = connection_.load(); fd != kNoSocket) shut_down(fd);
  thread_.join();
}

std::string FloodingServer::url() const { return fmt::format("http://127.0.0.1:{}/flood", port_); }

std::uint64_t FloodingServer::wait_for_body_sent() {
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [this] { return last_sent_.has_value(); });
  // Taking the value out empties last_sent_, so the next call waits for another connection to end.
  return *std::exchange(last_sent_, std::nullopt);
}

void FloodingServer::serve(RawSocket fd) {
  set_send_buffer(fd, static_cast<int>(kBlock));
  std::uint64_t sent = 0;
  if (read_request_head(fd)) {
    const bool chunked = !body_.declared_length.has_value();
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
    head += chunked ? std::string("Transfer-Encoding: chunked\r\n")
                    : fmt::format("Content-Length: {}\r\n", *body_.declared_length);
    head += "\r\n";
    const std::string block(kBlock, 'f');
    // 65536 is 10000 in hex, so each chunk is "10000", the block and a line break; this framing is
    // not counted as sent.
    const std::string chunk = fmt::format("{:x}\r\n{}\r\n", kBlock, block);
    // The limit is checked before each whole block: a limit of 100000 ends at 131072.
    if (send_all(fd, head)) {
      while (sent < body_.give_up_after && send_all(fd, chunked ? chunk : block)) sent += kBlock;
    }
  }
  std::lock_guard lock(mutex_);
  // A client that leaves before its request head is complete still reports, with 0.
  last_sent_ = sent;
  ended_.notify_all();
}

}  // namespace tarvin::test
