#pragma once

// Tasks, channels and waiting. A task is a thread that observes a std::stop_token; every wait here
// observes one too, so shutting the runtime down reaches every task at its next wait.
//
//   auto [tx, rx] = runtime::channel<Message>();
//   runtime::JoinHandle task = runtime::spawn("fetch", [tx](std::stop_token stop) {
//     if (!runtime::sleep_for(1s, stop)) return;    // stopped
//     tx.send(Message{...});                          // never blocks
//   });
//   auto message = rx.recv(stop);                     // a value, Closed or Stopped
//
// Channels are unbounded, multi-producer and single-consumer: a send never blocks and drops the
// value when the receiver is gone; the receiver sees the end once every sender is gone and the
// queue is empty; releasing the receiver drops what is still queued; values arrive in the order
// their sends completed. A Waker lets one thread wait on several channels, signals and a deadline.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "utils/stop_wait.hpp"

namespace tarvin::utils::runtime {

inline constexpr std::string_view kLogTarget = "utils::runtime";

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;
using Task = std::move_only_function<void(std::stop_token)>;

namespace detail {
struct TaskState;
}  // namespace detail

// Whether the calling thread runs a task that was aborted (its sends are dropped), as opposed to
// one whose stop was requested by a runtime shutting down.
bool current_task_muted() noexcept;

// A handle on a spawned task. Releasing it detaches the task, which runs on.
class JoinHandle {
 public:
  JoinHandle() = default;
  explicit JoinHandle(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}

  // Requests stop and mutes the task: every value it sends from now on is dropped.
  void abort() const;
  bool is_finished() const;
  // Waits until the task has returned (never call it from the task itself).
  void join() const;
  // The same with a deadline; true when the task has returned.
  bool join_until(Deadline deadline) const;
  bool valid() const noexcept { return state_ != nullptr; }

 private:
  std::shared_ptr<detail::TaskState> state_;
};

// Tracks the tasks it spawned, released handles included, until they end.
class Runtime {
 public:
  Runtime();
  ~Runtime();  // shuts down
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts `task` on a thread of its own named `name`. After shutdown nothing starts: the task is
  // released unrun and the handle reports it finished.
  JoinHandle spawn(std::string name, Task task);

  // Accepts no new tasks, requests stop on every task and waits until all have ended. Call it from
  // outside the runtime's own tasks.
  void shutdown();

  std::size_t live_tasks() const;

  // The one runtime of the process (never destroyed).
  static Runtime& process();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Spawns on the runtime of the calling task, or on the process runtime outside any task.
JoinHandle spawn(std::string name, Task task);

// Sleeps; false when stop was requested first.
bool sleep_until(Deadline deadline, std::stop_token stop);
bool sleep_for(Clock::duration duration, std::stop_token stop);

// Lets one thread wait for any of several sources. Sources call wake(); wait() returns once there
// was a wake since the previous wait (a wake is never lost), at the deadline or on stop.
class Waker {
 public:
  enum class WaitResult { Woken, TimedOut, Stopped };
  using Callback = std::function<void()>;

  Waker() = default;
  // `on_wake` also runs on every wake, on the waking thread, outside any channel lock.
  explicit Waker(Callback on_wake) : on_wake_(std::move(on_wake)) {}

  void wake();
  WaitResult wait(std::stop_token stop);
  WaitResult wait_until(Deadline deadline, std::stop_token stop);

 private:
  std::mutex mutex_;
  std::condition_variable_any cv_;
  bool woken_ = false;
  Callback on_wake_;
};

enum class TryRecvError { Empty, Closed };
enum class RecvError { Closed, Stopped, TimedOut };

namespace detail {

template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  std::size_t senders = 1;
  bool receiver_alive = true;
  std::shared_ptr<Waker> waker;

  // Call with the lock released.
  static void wake(const std::shared_ptr<Waker>& waker) {
    if (waker) waker->wake();
  }
};

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  // A sender of no channel: every send is dropped.
  Sender() = default;
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  // Queues the value and returns at once; drops it when the receiver is gone or the sending task
  // was aborted.
  void send(T value) const {
    if (!state_ || current_task_muted()) return;
    std::shared_ptr<Waker> waker;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return;
      state_->queue.push_back(std::move(value));
      waker = state_->waker;
    }
    state_->ready.notify_one();
    detail::ChannelState<T>::wake(waker);
  }

  // True when the receiver is gone (or there is no channel).
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

 private:
  friend class Receiver<T>;
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel();
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  void release() {
    if (!state_) return;
    std::shared_ptr<Waker> waker;
    bool last;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
      if (last) waker = state_->waker;
    }
    if (last) {
      state_->ready.notify_all();
      detail::ChannelState<T>::wake(waker);
    }
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  // A receiver of no channel: always closed.
  Receiver() = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  // A queued value, Empty (senders remain) or Closed (no sender and nothing queued).
  std::expected<T, TryRecvError> try_recv() {
    if (!state_) return std::unexpected(TryRecvError::Closed);
    std::lock_guard lock(state_->mutex);
    if (!state_->queue.empty()) return pop();
    return std::unexpected(state_->senders == 0 ? TryRecvError::Closed : TryRecvError::Empty);
  }

  // Waits for the next value; Closed once every sender is gone and the queue is empty, Stopped when
  // stop was requested (queued values stay queued).
  std::expected<T, RecvError> recv(std::stop_token stop = {}) {
    if (!state_) return std::unexpected(RecvError::Closed);
    std::unique_lock lock(state_->mutex);
    wait_or_stop(state_->ready, lock, stop,
                 [&] { return !state_->queue.empty() || state_->senders == 0; });
    return finish_wait(stop, false);
  }

  // The same with a deadline: TimedOut when it passes first.
  std::expected<T, RecvError> recv_until(Deadline deadline, std::stop_token stop = {}) {
    if (!state_) return std::unexpected(RecvError::Closed);
    std::unique_lock lock(state_->mutex);
    wait_or_stop(state_->ready, lock, stop, std::optional(deadline),
                 [&] { return !state_->queue.empty() || state_->senders == 0; });
    return finish_wait(stop, true);
  }

  // Closes the channel for the senders and drops every queued value, in queue order.
  void close() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      state_->waker.reset();
      dropped.swap(state_->queue);
    }
    while (!dropped.empty()) dropped.pop_front();
    state_.reset();
  }

  // `waker` is woken by every send and when the last sender goes; nullptr removes it.
  void set_waker(std::shared_ptr<Waker> waker) {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->waker = std::move(waker);
  }

  bool valid() const noexcept { return state_ != nullptr; }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel();
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  T pop() {
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    return value;
  }

  std::expected<T, RecvError> finish_wait(const std::stop_token& stop, bool timed) {
    if (stop.stop_requested()) return std::unexpected(RecvError::Stopped);
    if (!state_->queue.empty()) return pop();
    if (state_->senders == 0) return std::unexpected(RecvError::Closed);
    return std::unexpected(timed ? RecvError::TimedOut : RecvError::Stopped);
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

// A flag set once, by anyone holding a copy; waiting observes a stop token.
class Signal {
 public:
  Signal();

  // The first call sets it; later calls change nothing. Wakes waiters and the waker.
  void set() const;
  bool is_set() const;
  // True once set; false when stop was requested first.
  bool wait(std::stop_token stop) const;
  // True once set; false at the deadline or on stop.
  bool wait_until(Deadline deadline, std::stop_token stop) const;
  // `waker` is woken when the signal is set (at once when it already is).
  void set_waker(std::shared_ptr<Waker> waker) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// One value from one sender to one receiver: a channel whose sender is used up by sending.
template <class T>
class OneShotSender {
 public:
  OneShotSender() = default;
  explicit OneShotSender(Sender<T> sender) : sender_(std::move(sender)) {}
  OneShotSender(const OneShotSender&) = delete;
  OneShotSender& operator=(const OneShotSender&) = delete;
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&&) noexcept = default;

  // Sends the value and closes; a second send is dropped.
  void send(T value) {
    sender_.send(std::move(value));
    sender_ = Sender<T>();
  }
  bool is_closed() const { return sender_.is_closed(); }

 private:
  Sender<T> sender_;
};

template <class T>
std::pair<OneShotSender<T>, Receiver<T>> oneshot() {
  auto [sender, receiver] = channel<T>();
  return {OneShotSender<T>(std::move(sender)), std::move(receiver)};
}

}  // namespace tarvin::utils::runtime
