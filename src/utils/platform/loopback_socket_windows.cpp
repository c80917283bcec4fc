/*
 * Serves TCP on the IPv4 loopback through Winsock, with waits that a stop can end. Each socket is
 * tied to one event for network activity and one for stops, and wait_for sleeps on both.
 * Accepting, reading and writing try the call first and wait only after WSAEWOULDBLOCK, an order
 * the waits rely on, because that failed call is what arms the next network event. Binding starts
 * Winsock, so it comes before any other socket work here.
 */
#include "utils/platform/loopback_socket.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>

namespace tarvin::utils::platform {
namespace detail {

// A socket in event-select mode (which also makes it non-blocking) and the event a stop sets,
// so that one wait wakes on either.
struct LoopbackSocket {
  // The three initial values mean not open, so the destructor can clean up after a setup that
  // stopped at any step.
  SOCKET fd = INVALID_SOCKET;
  WSAEVENT network_event = WSA_INVALID_EVENT;
  HANDLE stop_event = nullptr;

  LoopbackSocket() = default;
  // A copy would close the same socket and events twice.
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;
  ~LoopbackSocket() {
    if (fd != INVALID_SOCKET) ::closesocket(fd);
    if (network_event != WSA_INVALID_EVENT) ::WSACloseEvent(network_event);
    if (stop_event != nullptr) ::CloseHandle(stop_event);
  }
};

}  // namespace detail

namespace {

using detail::LoopbackSocket;

// TimedOut needs a deadline, and only the listener's accept passes one.
enum class Readiness { Ready, TimedOut, Stopped };

IoError stopped_error() {
  return IoError::custom(IoError::Kind::Interrupted, "the wait was stopped");
}

IoError last_socket_error() { return IoError::from_os(::WSAGetLastError()); }

// The static runs WSAStartup once, even when several threads arrive together, and keeps the
// result: after a failure, each later call reports that same error. WSAStartup returns its error
// code directly, so WSAGetLastError is not asked.
std::optional<IoError> start_winsock() {
  static const int started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) return IoError::from_os(started);
  return std::nullopt;
}

// Puts the socket in event-select mode for `events` and makes its stop event.
std::expected<std::unique_ptr<LoopbackSocket>, IoError> with_events(
    std::unique_ptr<LoopbackSocket> socket, long events) {
  socket->network_event = ::WSACreateEvent();
  if (socket->network_event == WSA_INVALID_EVENT) return std::unexpected(last_socket_error());
  // Replaces any earlier event selection of the socket and makes it non-blocking.
  if (::WSAEventSelect(socket->fd, socket->network_event, events) != 0) {
    return std::unexpected(last_socket_error());
  }
  // Manual reset and initially unset: once set, it stays so until wait_for resets it, so a stop
  // that comes just before the wait still ends it.
  socket->stop_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (socket->stop_event == nullptr) {
    return std::unexpected(IoError::from_os(static_cast<int>(::GetLastError())));
  }
  return socket;
}

// Waits for the socket's next network event, the deadline or a stop; a stop wins. Network
// events are re-armed by the call that last failed with WSAEWOULDBLOCK, so none is lost.
std::expected<Readiness, IoError> wait_for(const LoopbackSocket& socket,
                                           std::optional<LoopbackClock::time_point> deadline,
                                           const std::stop_token& stop) {
  // Checked before the callback is registered, which on a stopped token would run at once and
  // leave the event set.
  if (stop.stop_requested()) return Readiness::Stopped;
  HANDLE stop_event = socket.stop_event;
  // Destroying the callback waits for a run in progress on another thread, so SetEvent is not
  // called on this handle after the function returns.
  std::stop_callback wake(stop, [stop_event] { ::SetEvent(stop_event); });
  for (;;) {
    DWORD timeout_ms = INFINITE;
    if (deadline) {
      // Rounding up turns a remaining 0.4 ms into 1 ms, not a busy loop at 0. The cap, about 12
      // days, also stays clear of INFINITE; a later deadline is reached over several rounds.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - LoopbackClock::now());
      timeout_ms =
          left.count() <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left.count(), 1 << 30));
    }
    HANDLE handles[2] = {socket.network_event, stop_event};
    DWORD woken = ::WaitForMultipleObjects(2, handles, FALSE, timeout_ms);
    if (woken == WAIT_FAILED)
      return std::unexpected(IoError::from_os(static_cast<int>(::GetLastError())));
    // Looked at before the result, because when both events are set the wait names the lower
    // index, the network event.
    if (stop.stop_requested()) return Readiness::Stopped;
    if (woken == WAIT_OBJECT_0) {
      WSANETWORKEVENTS events;
      // Resets the event; the operation that follows reports any error of its own.
      ::WSAEnumNetworkEvents(socket.fd, socket.network_event, &events);
      return Readiness::Ready;
    }
    if (woken == WAIT_OBJECT_0 + 1) {
      // Set by an earlier stop of another token: nothing to do here.
      ::ResetEvent(stop_event);
      continue;
    }
    // Reached when the wait timed out. After a capped time-out the deadline is still ahead, and
    // the loop waits again.
    if (deadline && LoopbackClock::now() >= *deadline) return Readiness::TimedOut;
  }
}

}  // namespace

// ---- Connection -------------------------------------------------------------------------------

LoopbackConnection::LoopbackConnection(std::unique_ptr<detail::LoopbackSocket> socket)
    : socket_(std::move(socket)) {}
// Defaulted here, where unique_ptr can see the whole of LoopbackSocket to delete it. After a move
// the source has no socket, so it may only be destroyed or assigned to.
LoopbackConnection::LoopbackConnection(LoopbackConnection&&) noexcept = default;
LoopbackConnection& LoopbackConnection::operator=(LoopbackConnection&&) noexcept = default;
LoopbackConnection::~LoopbackConnection() = default;

std::expected<std::size_t, IoError> LoopbackConnection::read_some(std::span<char> buffer,
                                                                  std::stop_token stop) {
  for (;;) {
    if (stop.stop_requested()) return std::unexpected(stopped_error());
    // recv takes its length as an int, so a 3 GiB buffer is offered as 1 GiB; the caller gets a
    // shorter read, which read_some allows anyway.
    int size = static_cast<int>(std::min<std::size_t>(buffer.size(), 1 << 30));
    int count = ::recv(socket_->fd, buffer.data(), size, 0);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return std::unexpected(last_socket_error());
    // The event covers reading, writing and closing alike, so room to write can wake a read. The
    // loop then finds recv still blocking and waits again.
    auto ready = wait_for(*socket_, std::nullopt, stop);
    if (!ready) return std::unexpected(ready.error());
    if (*ready == Readiness::Stopped) return std::unexpected(stopped_error());
  }
}

std::expected<void, IoError> LoopbackConnection::write_all(std::string_view bytes,
                                                           std::stop_token stop) {
  while (!bytes.empty()) {
    if (stop.stop_requested()) return std::unexpected(stopped_error());
    // The cap limits a single send, not the whole: 3 GiB of data takes at least three rounds.
    int size = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 30));
    int count = ::send(socket_->fd, bytes.data(), size, 0);
    if (count >= 0) {
      // Only what the system took is dropped, so a short send continues at the next unsent byte. A
      // stop between rounds leaves the earlier bytes sent.
      bytes.remove_prefix(static_cast<std::size_t>(count));
      continue;
    }
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return std::unexpected(last_socket_error());
    // FD_WRITE is signalled again only after a send has failed for lack of room, so waiting before
    // trying could sleep with room available.
    auto ready = wait_for(*socket_, std::nullopt, stop);
    if (!ready) return std::unexpected(ready.error());
    if (*ready == Readiness::Stopped) return std::unexpected(stopped_error());
  }
  return {};
}

// ---- Listener ---------------------------------------------------------------------------------

LoopbackListener::LoopbackListener(std::unique_ptr<detail::LoopbackSocket> socket)
    : socket_(std::move(socket)) {}
LoopbackListener::LoopbackListener(LoopbackListener&&) noexcept = default;
LoopbackListener& LoopbackListener::operator=(LoopbackListener&&) noexcept = default;
LoopbackListener::~LoopbackListener() = default;

std::expected<LoopbackListener, IoError> LoopbackListener::bind() {
  // The other socket calls need a started Winsock; they run on sockets that come from here.
  if (auto failed = start_winsock()) return std::unexpected(*failed);
  auto socket = std::make_unique<LoopbackSocket>();
  // Not inheritable, so a child process cannot keep the port open after the listener closes.
  socket->fd = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                            WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket->fd == INVALID_SOCKET) return std::unexpected(last_socket_error());
  // No other program may take over the port while it is bound.
  BOOL exclusive = TRUE;
  ::setsockopt(socket->fd, SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Zero asks the system for a free port, which local_port finds out afterwards.
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(socket->fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket->fd, SOMAXCONN) != 0) {
    return std::unexpected(last_socket_error());
  }
  auto ready = with_events(std::move(socket), FD_ACCEPT);
  if (!ready) return std::unexpected(ready.error());
  return LoopbackListener(std::move(*ready));
}

std::expected<std::uint16_t, IoError> LoopbackListener::local_port() const {
  sockaddr_in address{};
  int length = sizeof address;
  if (::getsockname(socket_->fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::unexpected(last_socket_error());
  }
  // Turns network byte order into the machine's own: the bytes 1F 90 give 8080.
  return ntohs(address.sin_port);
}

std::expected<LoopbackConnection, AcceptError> LoopbackListener::accept(
    LoopbackClock::time_point deadline, std::stop_token stop) {
  for (;;) {
    if (stop.stop_requested()) return std::unexpected(AcceptEnd::Stopped);
    SOCKET fd = ::accept(socket_->fd, nullptr, nullptr);
    if (fd != INVALID_SOCKET) {
      auto socket = std::make_unique<LoopbackSocket>();
      // The new socket has its owner before the events are made, so a failure there closes it.
      socket->fd = fd;
      // An accepted socket inherits the listener's event selection; it gets its own.
      auto ready = with_events(std::move(socket), FD_READ | FD_WRITE | FD_CLOSE);
      if (!ready) return std::unexpected(ready.error());
      return LoopbackConnection(std::move(*ready));
    }
    // Saved at once, since a later call could overwrite the thread's last error.
    int failure = ::WSAGetLastError();
    // The queued connection was reset by its peer; that concerns it alone, so the next one is
    // tried.
    if (failure == WSAECONNRESET) continue;
    if (failure != WSAEWOULDBLOCK) return std::unexpected(IoError::from_os(failure));
    // A wake-up does not promise a connection, so accept is tried again, with the same deadline
    // for each round.
    auto ready = wait_for(*socket_, deadline, stop);
    if (!ready) return std::unexpected(ready.error());
    if (*ready == Readiness::Stopped) return std::unexpected(AcceptEnd::Stopped);
    if (*ready == Readiness::TimedOut) return std::unexpected(AcceptEnd::TimedOut);
  }
}

}  // namespace tarvin::utils::platform
