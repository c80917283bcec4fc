/*
 * Runs each task on a thread of its own and keeps the shared state through which handles stop,
 * mute and await it. A spawn files an entry under the runtime's mutex; the thread runs the task,
 * marks the state done, then moves its own std::thread to a list that a later spawn or the
 * shutdown joins. Thread-local pointers tell code inside a task which task and runtime it belongs
 * to. The sleeps, wakers and signals below rest on wait_or_stop, so a stop request ends them too.
 */
#include "utils/runtime.hpp"

#include <exception>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include <pthread.h>

#include "utils/log.hpp"
#include "utils/stop_wait.hpp"

namespace tarvin::utils::runtime {

namespace detail {

// Owned jointly by the handles, the runtime's entry and the running thread, so a handle can still
// be asked after the entry is gone.
struct TaskState {
  explicit TaskState(std::string task_name) : name(std::move(task_name)) {}

  std::string name;
  std::stop_source stop;
  std::atomic<bool> muted{false};
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;

  // The flag changes under the mutex so that a joiner between its check and its block cannot miss
  // it. The caller must hold a reference to the state, since a woken joiner may drop its own
  // before the notify returns.
  void mark_done() {
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    done_cv.notify_all();
  }
};

namespace {
// Both are null outside a task. The raw pointers stay valid while the task runs because run_task
// holds the state and shutdown waits for the entry to go.
thread_local TaskState* tl_task = nullptr;
thread_local Runtime* tl_runtime = nullptr;
}  // namespace

}  // namespace detail

bool current_task_muted() noexcept {
  return detail::tl_task != nullptr && detail::tl_task->muted.load(std::memory_order_relaxed);
}

struct Runtime::Impl {
  struct Entry {
    std::thread thread;
    std::shared_ptr<detail::TaskState> state;
  };

  mutable std::mutex mutex;
  std::condition_variable changed;
  bool shut_down = false;
  std::uint64_t next_id = 0;
  std::unordered_map<std::uint64_t, Entry> running;
  // Threads whose task has returned, joined by the next spawn or by shutdown.
  std::vector<std::thread> finished;

  // Call with the mutex held, and join the result after releasing it, so that other spawns and
  // ending tasks need not wait for a thread to exit.
  std::vector<std::thread> take_finished() {
    std::vector<std::thread> out;
    out.swap(finished);
    return out;
  }
};

namespace {

void join_all(std::vector<std::thread>& threads) {
  for (auto& thread : threads) {
    if (thread.joinable()) thread.join();
  }
}

JoinHandle finished_handle(std::string name) {
  auto state = std::make_shared<detail::TaskState>(std::move(name));
  state->done = true;
  return JoinHandle(std::move(state));
}

void run_task(Runtime* runtime, Runtime::Impl* impl, std::uint64_t id,
              std::shared_ptr<detail::TaskState> state, Task task) {
  // Linux keeps 15 characters of a thread name.
  pthread_setname_np(pthread_self(), state->name.substr(0, 15).c_str());
  detail::tl_task = state.get();
  detail::tl_runtime = runtime;
  // An exception that left the thread function would call std::terminate, so it ends here as a log
  // line.
  try {
    task(state->stop.get_token());
  } catch (const std::exception& e) {
    log::error(kLogTarget, "Task {} ended with an exception: {}", state->name, e.what());
  } catch (...) {
    log::error(kLogTarget, "Task {} ended with an unknown exception", state->name);
  }
  // What the task owned goes before anyone learns that it has ended.
  task = nullptr;
  // Joiners are released before the entry is removed, so live_tasks() may still count a task whose
  // join() has returned.
  state->mark_done();
  detail::tl_task = nullptr;
  detail::tl_runtime = nullptr;
  {
    std::lock_guard lock(impl->mutex);
    auto entry = impl->running.find(id);
    if (entry != impl->running.end()) {
      // The thread cannot join itself, and destroying a joinable std::thread terminates the
      // process, so it is moved out before the erase.
      impl->finished.push_back(std::move(entry->second.thread));
      impl->running.erase(entry);
    }
    // Under the lock: once it is released, shutdown may return and the runtime may be gone.
    impl->changed.notify_all();
  }
}

}  // namespace

void JoinHandle::abort() const {
  if (!state_) return;
  // Muting comes first: a task that sees the stop request already has its sends dropped.
  state_->muted.store(true, std::memory_order_relaxed);
  state_->stop.request_stop();
}

bool JoinHandle::is_finished() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->done;
}

void JoinHandle::join() const {
  if (!state_) return;
  std::unique_lock lock(state_->mutex);
  state_->done_cv.wait(lock, [&] { return state_->done; });
}

bool JoinHandle::join_until(Deadline deadline) const {
  if (!state_) return true;
  std::unique_lock lock(state_->mutex);
  return state_->done_cv.wait_until(lock, deadline, [&] { return state_->done; });
}

Runtime::Runtime() : impl_(std::make_unique<Impl>()) {}

Runtime::~Runtime() { shutdown(); }

JoinHandle Runtime::spawn(std::string name, Task task) {
  std::vector<std::thread> reaped;
  JoinHandle handle;
  {
    std::lock_guard lock(impl_->mutex);
    reaped = impl_->take_finished();
    if (impl_->shut_down) {
      log::debug(kLogTarget, "Task {} not started: the runtime is shut down", name);
    } else {
      auto state = std::make_shared<detail::TaskState>(std::move(name));
      std::uint64_t id = impl_->next_id++;
      auto& entry = impl_->running[id];
      entry.state = state;
      try {
        // The new thread files itself as finished under this lock, so the entry exists first.
        entry.thread = std::thread(run_task, this, impl_.get(), id, state, std::move(task));
        handle = JoinHandle(std::move(state));
      } catch (const std::system_error& e) {
        // The thread received only a copy of `state`, so it is still usable here. Marking it done
        // keeps a join on the returned handle from blocking for ever.
        log::error(kLogTarget, "Failed to start task {}: {}", state->name, e.what());
        impl_->running.erase(id);
        state->mark_done();
        handle = JoinHandle(std::move(state));
      }
    }
  }
  join_all(reaped);
  if (!handle.valid()) return finished_handle("refused");
  return handle;
}

void Runtime::shutdown() {
  std::vector<std::shared_ptr<detail::TaskState>> states;
  {
    std::lock_guard lock(impl_->mutex);
    // Set under the same lock as the snapshot below, so a concurrent spawn is either in the
    // snapshot or refused.
    impl_->shut_down = true;
    for (auto& [id, entry] : impl_->running) states.push_back(entry.state);
  }
  // request_stop runs registered stop callbacks on this thread, so it is called without the lock,
  // which such a callback may need.
  for (auto& state : states) state->stop.request_stop();
  states.clear();
  std::unique_lock lock(impl_->mutex);
  // Joining releases the lock, so both lists are looked at again afterwards. The loop ends only
  // when nothing is finished and nothing is running under one hold of the lock.
  while (true) {
    std::vector<std::thread> reaped = impl_->take_finished();
    if (!reaped.empty()) {
      lock.unlock();
      join_all(reaped);
      lock.lock();
      continue;
    }
    if (impl_->running.empty()) break;
    impl_->changed.wait(lock);
  }
}

std::size_t Runtime::live_tasks() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->running.size();
}

Runtime& Runtime::process() {
  // Only the pointer is static, so no destructor runs at process exit to wait for tasks.
  static Runtime* runtime = new Runtime();
  return *runtime;
}

JoinHandle spawn(std::string name, Task task) {
  Runtime* runtime = detail::tl_runtime != nullptr ? detail::tl_runtime : &Runtime::process();
  return runtime->spawn(std::move(name), std::move(task));
}

bool sleep_until(Deadline deadline, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable cv;
  std::unique_lock lock(mutex);
  // Nobody else knows this condition variable and the predicate stays false, so only the deadline
  // or a stop ends the wait.
  wait_or_stop(cv, lock, stop, std::optional(deadline), [] { return false; });
  return !stop.stop_requested();
}

bool sleep_for(Clock::duration duration, std::stop_token stop) {
  return sleep_until(Clock::now() + duration, std::move(stop));
}

// Wakes are not counted: three before a wait give one Woken, so the waiter should look at all its
// sources each time. The callback runs after the lock is released and may therefore call wake() or
// wait code that takes it.
void Waker::wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  cv_.notify_all();
  if (on_wake_) on_wake_();
}

Waker::WaitResult Waker::wait(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  wait_or_stop(cv_, lock, stop, [&] { return woken_; });
  // Stop wins over a pending wake, and `woken_` stays set for a later wait.
  if (stop.stop_requested()) return WaitResult::Stopped;
  woken_ = false;
  return WaitResult::Woken;
}

Waker::WaitResult Waker::wait_until(Deadline deadline, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  bool woken = wait_or_stop(cv_, lock, stop, std::optional(deadline), [&] { return woken_; });
  if (stop.stop_requested()) return WaitResult::Stopped;
  if (!woken) return WaitResult::TimedOut;
  woken_ = false;
  return WaitResult::Woken;
}

struct Signal::State {
  std::mutex mutex;
  std::condition_variable cv;
  bool set = false;
  std::vector<std::shared_ptr<Waker>> wakers;
};

Signal::Signal() : state_(std::make_shared<State>()) {}

void Signal::set() const {
  std::vector<std::shared_ptr<Waker>> wakers;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->set) return;
    state_->set = true;
    wakers.swap(state_->wakers);
  }
  state_->cv.notify_all();
  // Woken outside the lock, because a waker's callback may call back into this signal.
  for (auto& waker : wakers) waker->wake();
}

bool Signal::is_set() const {
  std::lock_guard lock(state_->mutex);
  return state_->set;
}

bool Signal::wait(std::stop_token stop) const {
  std::unique_lock lock(state_->mutex);
  // Unlike Waker, a set signal wins here: the result is true even if stop was requested as well.
  return wait_or_stop(state_->cv, lock, stop, [&] { return state_->set; });
}

bool Signal::wait_until(Deadline deadline, std::stop_token stop) const {
  std::unique_lock lock(state_->mutex);
  return wait_or_stop(state_->cv, lock, stop, std::optional(deadline), [&] { return state_->set; });
}

void Signal::set_waker(std::shared_ptr<Waker> waker) const {
  if (!waker) return;
  {
    // Checking and adding under one lock means a racing set() either takes this waker from the
    // list or leaves the flag for the wake below. Wakers add up; a later one does not replace an
    // earlier one.
    std::lock_guard lock(state_->mutex);
    if (!state_->set) {
      state_->wakers.push_back(std::move(waker));
      return;
    }
  }
  waker->wake();
}

}  // namespace tarvin::utils::runtime
