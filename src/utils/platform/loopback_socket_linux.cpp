/*
 * Serves TCP on the IPv4 loopback with non-blocking sockets that can be interrupted. Accepting,
 * reading and writing share one pattern: check for a stop, try the call, and wait in poll only
 * when it would block, then try again. Each socket carries an eventfd beside its own descriptor,
 * and a stop request writes to it to end the poll. The listener must be bound first; the
 * connections it accepts own their descriptors and outlive it.
 */
#include "utils/platform/loopback_socket.hpp"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarvin::utils::platform {
namespace detail {

// A non-blocking socket and the event descriptor a stop writes to, so that poll wakes on either.
struct LoopbackSocket {
  // -1 means not open, so a socket whose setup failed halfway closes just what it has.
  int fd = -1;
  int wake_fd = -1;

  LoopbackSocket() = default;
  // A copy would close the same descriptors twice.
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;
  ~LoopbackSocket() {
    if (fd >= 0) ::close(fd);
    if (wake_fd >= 0) ::close(wake_fd);
  }
};

}  // namespace detail

namespace {

using detail::LoopbackSocket;

// TimedOut can come only from a wait with a deadline, which the connection's reads and writes do
// not set.
enum class Readiness { Ready, TimedOut, Stopped };

IoError stopped_error() {
  return IoError::custom(IoError::Kind::Interrupted, "the wait was stopped");
}

// Gives the socket its stop event; the socket's own descriptor is set already.
std::expected<std::unique_ptr<LoopbackSocket>, IoError> with_wake_event(
    std::unique_ptr<LoopbackSocket> socket) {
  // Non-blocking, because drain reads until the counter is empty and would otherwise hang on the
  // last read.
  socket->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (socket->wake_fd < 0) return std::unexpected(IoError::last_os_error());
  return socket;
}

// One read takes the whole count and sets it to zero: after two stops it yields 2, and the next
// read fails and ends the loop.
void drain(int wake_fd) {
  std::uint64_t count = 0;
  while (::read(wake_fd, &count, sizeof count) > 0) {
  }
}

// Waits until the socket is ready for `events`, the deadline passes or stop is requested; a stop
// wins over readiness, so a stopped wait never goes on.
std::expected<Readiness, IoError> wait_for(const LoopbackSocket& socket, short events,
                                           std::optional<LoopbackClock::time_point> deadline,
                                           const std::stop_token& stop) {
  // Checked before the callback exists, as registering it on a stopped token would run it at once
  // and leave the event set for the next wait.
  if (stop.stop_requested()) return Readiness::Stopped;
  const int wake_fd = socket.wake_fd;
  // Runs on the thread that requests the stop. Its destructor waits for a callback still running
  // there, so nothing writes to the descriptor after this function returns. A stop that comes just
  // before poll is not lost, since the event stays readable.
  std::stop_callback wake(stop, [wake_fd] {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(wake_fd, &one, sizeof one);
  });
  for (;;) {
    int timeout_ms = -1;
    if (deadline) {
      // Rounded up, so 0.4 ms left waits 1 ms instead of spinning with a time-out of 0. The cap of
      // 1 << 30 ms, about 12 days, keeps the value within an int; a longer deadline goes round the
      // loop again.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - LoopbackClock::now());
      timeout_ms =
          left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1 << 30));
    }
    pollfd fds[2] = {{socket.fd, events, 0}, {wake_fd, POLLIN, 0}};
    int ready = ::poll(fds, 2, timeout_ms);
    if (ready < 0) {
      // The time left is worked out afresh on the next round, so signals do not stretch the
      // deadline.
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last_os_error());
    }
    if (stop.stop_requested()) return Readiness::Stopped;
    // Errors and hang-ups count as ready too; the caller's next call on the socket reports them.
    if (fds[0].revents != 0) return Readiness::Ready;
    if (deadline && LoopbackClock::now() >= *deadline) return Readiness::TimedOut;
    // Woken by an earlier stop request of another token: nothing to do here.
    if (fds[1].revents != 0) drain(wake_fd);
  }
}

}  // namespace

// ---- Connection -------------------------------------------------------------------------------

LoopbackConnection::LoopbackConnection(std::unique_ptr<detail::LoopbackSocket> socket)
    : socket_(std::move(socket)) {}
// Defaulted here, where LoopbackSocket is complete, since unique_ptr needs the full type to delete
// it. A moved-from connection holds no socket and must not be read or written.
LoopbackConnection::LoopbackConnection(LoopbackConnection&&) noexcept = default;
LoopbackConnection& LoopbackConnection::operator=(LoopbackConnection&&) noexcept = default;
LoopbackConnection::~LoopbackConnection() = default;

std::expected<std::size_t, IoError> LoopbackConnection::read_some(std::span<char> buffer,
                                                                  std::stop_token stop) {
  for (;;) {
    if (stop.stop_requested()) return std::unexpected(stopped_error());
    ssize_t count = ::recv(socket_->fd, buffer.data(), buffer.size(), 0);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(IoError::last_os_error());
    // Nothing has arrived yet. Readiness is only a hint, so the loop calls recv again and waits
    // once more if that would block.
    auto ready = wait_for(*socket_, POLLIN, std::nullopt, stop);
    if (!ready) return std::unexpected(ready.error());
    if (*ready == Readiness::Stopped) return std::unexpected(stopped_error());
  }
}

std::expected<void, IoError> LoopbackConnection::write_all(std::string_view bytes,
                                                           std::stop_token stop) {
  // send may take only part: of 10 bytes with 4 taken, the last 6 go round again. A stop or an
  // error can therefore leave the peer with the beginning of the data. Empty input succeeds
  // without looking at the stop.
  while (!bytes.empty()) {
    if (stop.stop_requested()) return std::unexpected(stopped_error());
    // Without MSG_NOSIGNAL, writing to a peer that has gone would raise SIGPIPE, which ends the
    // process by default.
    ssize_t count = ::send(socket_->fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (count >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(count));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(IoError::last_os_error());
    auto ready = wait_for(*socket_, POLLOUT, std::nullopt, stop);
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
  auto socket = std::make_unique<LoopbackSocket>();
  socket->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (socket->fd < 0) return std::unexpected(IoError::last_os_error());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Zero lets the system choose a free port; local_port reads the choice back.
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(socket->fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket->fd, SOMAXCONN) != 0) {
    return std::unexpected(IoError::last_os_error());
  }
  auto ready = with_wake_event(std::move(socket));
  if (!ready) return std::unexpected(ready.error());
  return LoopbackListener(std::move(*ready));
}

std::expected<std::uint16_t, IoError> LoopbackListener::local_port() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(socket_->fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::unexpected(IoError::last_os_error());
  }
  // The port is stored in network byte order: 8080 is 0x1F90, which a little-endian machine would
  // read as 0x901F, or 36895.
  return ntohs(address.sin_port);
}

std::expected<LoopbackConnection, AcceptError> LoopbackListener::accept(
    LoopbackClock::time_point deadline, std::stop_token stop) {
  for (;;) {
    if (stop.stop_requested()) return std::unexpected(AcceptEnd::Stopped);
    // Linux does not pass the listener's non-blocking mode on to accepted sockets, so it is asked
    // for here; without it recv could block where no stop reaches it.
    int fd = ::accept4(socket_->fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      auto socket = std::make_unique<LoopbackSocket>();
      // Owned from here on, so a failure to make the event closes the new connection.
      socket->fd = fd;
      auto ready = with_wake_event(std::move(socket));
      if (!ready) return std::unexpected(ready.error());
      return LoopbackConnection(std::move(*ready));
    }
    // A connection reset while queued is simply gone; the next one may be fine.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(IoError::last_os_error());
    auto ready = wait_for(*socket_, POLLIN, deadline, stop);
    if (!ready) return std::unexpected(ready.error());
    if (*ready == Readiness::Stopped) return std::unexpected(AcceptEnd::Stopped);
    if (*ready == Readiness::TimedOut) return std::unexpected(AcceptEnd::TimedOut);
  }
}

}  // namespace tarvin::utils::platform
