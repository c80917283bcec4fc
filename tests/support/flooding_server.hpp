#pragma once

// A bare TCP server on 127.0.0.1 that answers every request with a body that does not end: it
// declares a length (any length, a huge one too) or sends chunks, then writes blocks until the
// client goes away, and counts what the client took off it.
//
//   tarvin::test::FloodingServer flood({.declared_length = 10ull << 30});
//   fetch(flood.url());
//   EXPECT_LT(flood.wait_for_body_sent(), 32u << 20);  // the client stopped it early
//
// So that a client that never stops cannot fill the disk, the server gives up on its own after
// `give_up_after` bytes of body. Its send buffer is small, so what it counts as sent is close to
// what the client read.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "support/raw_socket.hpp"

namespace tarvin::test {

class FloodingServer {
 public:
  struct Body {
    // Every member has an initializer, so designated initializers may name any subset.
    // The Content-Length to declare; none sends the body chunked.
    std::optional<std::uint64_t> declared_length{};
    std::uint64_t give_up_after = std::uint64_t{256} * 1024 * 1024;
  };

  explicit FloodingServer(Body body);
  ~FloodingServer();
  FloodingServer(const FloodingServer&) = delete;
  FloodingServer& operator=(const FloodingServer&) = delete;

  // "http://127.0.0.1:<port>/flood"
  std::string url() const;

  // Waits until a connection has ended and gives the body bytes sent on it.
  std::uint64_t wait_for_body_sent();

 private:
  void serve(RawSocket connection);

  Body body_;
  RawSocket listener_ = kNoSocket;
  int port_ = 0;
  std::atomic<RawSocket> connection_{kNoSocket};
  std::mutex mutex_;
  std::condition_variable ended_;
  std::optional<std::uint64_t> last_sent_;
  std::thread thread_;
};

}  // namespace tarvin::test
