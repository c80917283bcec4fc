#pragma once

// A TCP listener on the IPv4 loopback address and the connections it accepts, for a sign-in
// that receives the browser's redirect. Every wait observes a stop token (the sign-in's
// cancellation) and the listener's waits a deadline; no other time-out applies. Closing the
// listener frees its port at once.
//
//   auto listener = LoopbackListener::bind();                   // 127.0.0.1, a free port
//   auto port = listener->local_port();
//   auto connection = listener->accept(Clock::now() + 120s, stop);
//   auto count = connection->read_some(buffer, stop);            // 0: the peer closed

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <stop_token>
#include <string_view>
#include <variant>

#include "utils/error.hpp"

namespace tarvin::utils::platform {

using LoopbackClock = std::chrono::steady_clock;

namespace detail {
struct LoopbackSocket;
}  // namespace detail

// Why an accept ended without a connection.
enum class AcceptEnd : std::uint8_t { TimedOut, Stopped };
using AcceptError = std::variant<AcceptEnd, IoError>;

class LoopbackConnection {
 public:
  LoopbackConnection(LoopbackConnection&&) noexcept;
  LoopbackConnection& operator=(LoopbackConnection&&) noexcept;
  ~LoopbackConnection();  // closes

  // Up to buffer.size() bytes as soon as any arrive; 0 once the peer has closed its side. A stop
  // ends the wait with an Interrupted error.
  std::expected<std::size_t, IoError> read_some(std::span<char> buffer, std::stop_token stop);
  // Every byte, waiting for room as long as it takes; a stop ends it with an Interrupted error.
  std::expected<void, IoError> write_all(std::string_view bytes, std::stop_token stop);

 private:
  friend class LoopbackListener;
  explicit LoopbackConnection(std::unique_ptr<detail::LoopbackSocket> socket);
  std::unique_ptr<detail::LoopbackSocket> socket_;
};

class LoopbackListener {
 public:
  // Listens on 127.0.0.1 at a port the system picks; nothing listens on the IPv6 loopback.
  static std::expected<LoopbackListener, IoError> bind();

  LoopbackListener(LoopbackListener&&) noexcept;
  LoopbackListener& operator=(LoopbackListener&&) noexcept;
  ~LoopbackListener();  // closes, refusing the connections still queued

  std::expected<std::uint16_t, IoError> local_port() const;

  // The next connection in the queue, waiting for one until the deadline or a stop.
  std::expected<LoopbackConnection, AcceptError> accept(LoopbackClock::time_point deadline,
                                                        std::stop_token stop);

 private:
  explicit LoopbackListener(std::unique_ptr<detail::LoopbackSocket> socket);
  std::unique_ptr<detail::LoopbackSocket> socket_;
};

}  // namespace tarvin::utils::platform
