#pragma once

// Waits until one of a set of sockets can be read or written, a deadline passes or another thread
// wakes the waiter: the event loop under the HTTP client's transfers, which then hands each ready
// socket alone to the transfer that uses it.
//
//   auto waiter = SocketWaiter::create();
//   std::vector<SocketReadiness> ready(interests.size());
//   auto count = waiter->wait(interests, ready, 20ms);

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "utils/error.hpp"

namespace tarvin::utils::platform {

// A socket as the system names it (a file descriptor, or a SOCKET on Windows).
using NativeSocket = std::intptr_t;

struct SocketInterest {
  NativeSocket socket = -1;
  bool read = false;
  bool write = false;
};

// What a wait found of one socket. A socket whose connection failed or was closed reads as ready
// for what was asked of it, so that the next read or write reports why.
struct SocketReadiness {
  bool readable = false;
  bool writable = false;
};

class SocketWaiter {
 public:
  static std::expected<SocketWaiter, IoError> create();

  SocketWaiter(SocketWaiter&&) noexcept;
  SocketWaiter& operator=(SocketWaiter&&) noexcept;
  ~SocketWaiter();

  // Waits at most `timeout` (zero: only looks) and fills `ready` (as long as `interests`); the
  // number of sockets found ready. A wake() since the last wait ends it at once, and is used up.
  std::expected<std::size_t, IoError> wait(std::span<const SocketInterest> interests,
                                           std::span<SocketReadiness> ready,
                                           std::chrono::milliseconds timeout);
  // Ends the current or the next wait early. Safe from any thread.
  void wake() noexcept;

 private:
  struct State;
  explicit SocketWaiter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tarvin::utils::platform
