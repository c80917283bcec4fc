/*
 * Waits with poll() on the caller's sockets and one eventfd, which serves as the wake-up. wait()
 * lays the sockets out in the order given, puts the eventfd after them and reads the answers back
 * by position. wake() adds to the eventfd's counter and wait() resets it, so a waking thread
 * touches nothing but that descriptor.
 */
#include "utils/platform/socket_wait.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tarvin::utils::platform {

struct SocketWaiter::State {
  explicit State(int fd) : wake_fd(fd) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { ::close(wake_fd); }

  int wake_fd;
  std::vector<pollfd> polled;  // kept between waits, so that a wait allocates nothing
};

SocketWaiter::SocketWaiter(std::unique_ptr<State> state) : state_(std::move(state)) {}
SocketWaiter::SocketWaiter(SocketWaiter&&) noexcept = default;
SocketWaiter& SocketWaiter::operator=(SocketWaiter&&) noexcept = default;
// Defined here because deleting the state needs its full type.
SocketWaiter::~SocketWaiter() = default;

std::expected<SocketWaiter, IoError> SocketWaiter::create() {
  int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  return SocketWaiter(std::make_unique<State>(fd));
}

std::expected<std::size_t, IoError> SocketWaiter::wait(std::span<const SocketInterest> interests,
                                                       std::span<SocketReadiness> ready,
                                                       std::chrono::milliseconds timeout) {
  std::vector<pollfd>& polled = state_->polled;
  polled.clear();
  for (const SocketInterest& interest : interests) {
    short events = 0;
    if (interest.read) events |= POLLIN;
    if (interest.write) events |= POLLOUT;
    // poll() skips a negative descriptor, so a default interest (-1) never shows as ready.
    polled.push_back(pollfd{static_cast<int>(interest.socket), events, 0});
  }
  // Last, so that interest i stays at polled[i].
  polled.push_back(pollfd{state_->wake_fd, POLLIN, 0});
  // poll() would take a negative timeout as no limit at all, so it becomes 0.
  const int wait_ms =
      static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INT_MAX));
  int count = ::poll(polled.data(), polled.size(), wait_ms);
  if (count < 0 && errno != EINTR) return std::unexpected(IoError::last_os_error());

  // Reading sets the counter to zero however many wakes it holds; left as it is, it would end the
  // next wait at once.
  if (polled.back().revents != 0) {
    std::uint64_t value = 0;
    (void)!::read(state_->wake_fd, &value, sizeof value);
  }
  std::size_t found = 0;
  for (std::size_t i = 0; i < interests.size() && i < ready.size(); ++i) {
    // A poll cut short by a signal counts as nothing ready, not as an error.
    const short got = count > 0 ? polled[i].revents : 0;
    // A failed or closed connection: let the next read or write find out why.
    const bool broken = (got & (POLLERR | POLLHUP)) != 0;
    ready[i].readable = interests[i].read && (broken || (got & (POLLIN | POLLPRI)) != 0);
    ready[i].writable = interests[i].write && (broken || (got & POLLOUT) != 0);
    if (ready[i].readable || ready[i].writable) ++found;
  }
  return found;
}

void SocketWaiter::wake() noexcept {
  std::uint64_t one = 1;
  (void)!::write(state_->wake_fd, &one, sizeof one);
}

}  // namespace tarvin::utils::platform
