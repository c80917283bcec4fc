#include "support/flooding_server.hpp"

#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/scripted_socket_server.hpp"

namespace tarvin::test {
namespace {

constexpr std::size_t kBlock = 64 * 1024;

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Reads up to the end of the request head.
bool read_request_head(int fd) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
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
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      connection_ = fd;
      serve(fd);
      connection_ = -1;
      ::close(fd);
    }
  });
}

FloodingServer::~FloodingServer() {
  ::shutdown(listener_, SHUT_RDWR);
  ::close(listener_);
  // A client that still reads would keep the server sending until it gives up.
  if (int fd = connection_.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
  thread_.join();
}

std::string FloodingServer::url() const { return fmt::format("http://127.0.0.1:{}/flood", port_); }

std::uint64_t FloodingServer::wait_for_body_sent() {
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [this] { return last_sent_.has_value(); });
  return *std::exchange(last_sent_, std::nullopt);
}

void FloodingServer::serve(int fd) {
  const int small = static_cast<int>(kBlock);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::uint64_t sent = 0;
  if (read_request_head(fd)) {
    const bool chunked = !body_.declared_length.has_value();
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
    head += chunked ? std::string("Transfer-Encoding: chunked\r\n")
                    : fmt::format("Content-Length: {}\r\n", *body_.declared_length);
    head += "\r\n";
    const std::string block(kBlock, 'f');
    const std::string chunk = fmt::format("{:x}\r\n{}\r\n", kBlock, block);
    if (send_all(fd, head)) {
      while (sent < body_.give_up_after && send_all(fd, chunked ? chunk : block)) sent += kBlock;
    }
  }
  std::lock_guard lock(mutex_);
  last_sent_ = sent;
  ended_.notify_all();
}

}  // namespace tarvin::test
