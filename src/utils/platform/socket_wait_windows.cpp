// select() rather than WSAPoll, which does not report a failed connect.
#define FD_SETSIZE 1024

#include "utils/platform/socket_wait.hpp"

#include <algorithm>
#include <climits>

#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>

namespace tarvin::utils::platform {

namespace {

IoError last_socket_error() { return IoError::from_os(::WSAGetLastError()); }

}  // namespace

// The wake-up is a UDP socket on the loopback address connected to itself: a datagram sent to it
// makes it readable.
struct SocketWaiter::State {
  explicit State(SOCKET socket) : wake(socket) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { ::closesocket(wake); }

  SOCKET wake;
  // select() overwrites the sets with its answer, so each wait fills them anew.
  fd_set readable;
  fd_set writable;
  fd_set failed;
};

SocketWaiter::SocketWaiter(std::unique_ptr<State> state) : state_(std::move(state)) {}
SocketWaiter::SocketWaiter(SocketWaiter&&) noexcept = default;
SocketWaiter& SocketWaiter::operator=(SocketWaiter&&) noexcept = default;
SocketWaiter::~SocketWaiter() = default;

std::expected<SocketWaiter, IoError> SocketWaiter::create() {
  // Runs once per process, even when several threads come here first; a failure is kept and
  // reported by each later call too.
  static const int started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) return std::unexpected(IoError::from_os(started));
  SOCKET socket = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (socket == INVALID_SOCKET) return std::unexpected(last_socket_error());
  // The state owns the socket before the setup below, so a failed step closes it on return, after
  // the error code has been read.
  auto state = std::make_unique<State>(socket);
  // Port 0 lets the system pick a free one; getsockname() then writes the chosen port into the
  // address, which connect() needs to point the socket at itself.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  // Without this, the drain loop in wait() would block once the last datagram was read.
  u_long non_blocking = 1;
  if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::ioctlsocket(socket, FIONBIO, &non_blocking) != 0) {
    return std::unexpected(last_socket_error());
  }
  return SocketWaiter(std::move(state));
}

std::expected<std::size_t, IoError> SocketWaiter::wait(std::span<const SocketInterest> interests,
                                                       std::span<SocketReadiness> ready,
                                                       std::chrono::milliseconds timeout) {
  State& state = *state_;
  FD_ZERO(&state.readable);
  FD_ZERO(&state.writable);
  FD_ZERO(&state.failed);
  // Also keeps the call valid when no interests are given: select() on Windows rejects three empty
  // sets.
  FD_SET(state.wake, &state.readable);
  for (const SocketInterest& interest : interests) {
    const SOCKET socket = static_cast<SOCKET>(interest.socket);
    if (interest.read) FD_SET(socket, &state.readable);
    if (interest.write) {
      FD_SET(socket, &state.writable);
      FD_SET(socket, &state.failed);  // a failed connect shows here only
    }
  }
  const auto ms = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INT_MAX);
  // For example, 1500 ms becomes 1 s and 500000 microseconds.
  timeval limit{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
  // Windows ignores the first argument.
  int count = ::select(0, &state.readable, &state.writable, &state.failed, &limit);
  if (count == SOCKET_ERROR) return std::unexpected(last_socket_error());

  if (count > 0 && FD_ISSET(state.wake, &state.readable)) {
    // Each wake() sends one datagram and recv() takes one at a time, so the loop runs until none
    // is left; a remaining one would end the next wait early.
    char drained[64];
    while (::recv(state.wake, drained, sizeof drained, 0) > 0) {
    }
  }
  std::size_t found = 0;
  for (std::size_t i = 0; i < interests.size() && i < ready.size(); ++i) {
    const SOCKET socket = static_cast<SOCKET>(interests[i].socket);
    // Reported below as writable, so that the write that follows meets the connect's error.
    const bool broken = count > 0 && interests[i].write && FD_ISSET(socket, &state.failed);
    ready[i].readable = count > 0 && interests[i].read && FD_ISSET(socket, &state.readable);
    ready[i].writable =
        count > 0 && interests[i].write && (broken || FD_ISSET(socket, &state.writable));
    if (ready[i].readable || ready[i].writable) ++found;
  }
  // The wake socket is not counted, so a wake alone gives 0, like a timeout.
  return found;
}

void SocketWaiter::wake() noexcept {
  const char byte = 1;
  (void)::send(state_->wake, &byte, 1, 0);
}

}  // namespace tarvin::utils::platform
