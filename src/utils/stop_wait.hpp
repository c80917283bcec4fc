#pragma once

// A wait on a condition variable that a stop request also ends, as the stop-token waits of
// std::condition_variable_any do. Those deadlock in the C++ library of the Windows build: a stop
// that races the waiter's wake-up leaves it blocked for ever. Here a stop callback of our own
// notifies under the waiter's mutex, so no stop is missed between a check and the block.
//
//   std::unique_lock lock(mutex_);
//   if (!wait_or_stop(ready_, lock, stop, std::nullopt, [&] { return !queue_.empty(); })) return;

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace tarvin::utils {

// `cv` is a std::condition_variable or a std::condition_variable_any (whose waits without a stop
// token are sound). Waits until `ready()` holds, a stop is requested or the deadline passes; the
// last value of `ready()`. `lock` holds the mutex on entry and on return (it is let go for a moment
// on the way).
template <class Condition, class Clock, class Duration, class Predicate>
bool wait_or_stop(Condition& cv, std::unique_lock<std::mutex>& lock, const std::stop_token& stop,
                  std::optional<std::chrono::time_point<Clock, Duration>> deadline,
                  Predicate ready) {
  if (ready() || stop.stop_requested()) return ready();
  std::mutex* mutex = lock.mutex();
  // The callback takes the mutex: it must neither run in its constructor under the lock nor be
  // waited for by its destructor while the lock is held.
  lock.unlock();
  {
    std::stop_callback wake(stop, [&cv, mutex] {
      std::lock_guard notifying(*mutex);
      cv.notify_all();
    });
    lock.lock();
    while (!ready() && !stop.stop_requested()) {
      if (!deadline) {
        cv.wait(lock);
      } else if (cv.wait_until(lock, *deadline) == std::cv_status::timeout) {
        break;
      }
    }
    lock.unlock();
  }
  lock.lock();
  return ready();
}

template <class Condition, class Predicate>
bool wait_or_stop(Condition& cv, std::unique_lock<std::mutex>& lock, const std::stop_token& stop,
                  Predicate ready) {
  return wait_or_stop(cv, lock, stop,
                      std::optional<std::chrono::steady_clock::time_point>(std::nullopt),
                      std::move(ready));
}

}  // namespace tarvin::utils
