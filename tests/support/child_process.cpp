/*
 * Runs a program through utils/process and lets the test's threads follow its output and its end.
 * spawn() puts one State on the heap; the output callbacks and a waiter thread fill it under its
 * mutex and notify `changed` after each update. The wait functions sleep on that condition
 * variable, and the text getters copy under the same lock. The destructor ends the child and joins
 * the waiter before State goes.
 */
#include "support/child_process.hpp"

#include <utility>

#include "utils/process/process.hpp"

namespace tarvin::test {

namespace process = utils::process;

// The child and what it wrote so far. The waiting thread reads both streams and records the end;
// the test's threads look on under the mutex.
struct ChildProcess::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::string out;
  std::string err;
  // Empty until the waiter has seen the child end.
  std::optional<ExitStatus> status;
  // The waiter thread owns the child itself, so other threads end it through this handle.
  process::KillHandle kill;
  std::thread waiter;
};

namespace {

process::Environment child_environment(
    const std::map<std::string, std::optional<std::string>>& changes) {
  process::Environment env;
  for (const auto& [name, value] : changes) {
    if (value)
      env.set.emplace_back(name, *value);
    else
      env.remove.push_back(name);
  }
  return env;
}

ExitStatus exit_status(const std::expected<process::ExitStatus, process::ProcessError>& ended) {
  ExitStatus status;
  if (!ended) return status;  // the wait itself failed: neither a code nor a signal
  status.exited = ended->code.has_value();
  // Exit code 3 gives {true, 3, 0}; an end by signal 9 gives {false, -1, 9}.
  status.code = ended->code.value_or(-1);
  status.signal = ended->signal.value_or(0);
  return status;
}

}  // namespace

std::expected<ChildProcess, std::string> ChildProcess::spawn(const Options& options) {
  auto state = std::make_unique<State>();
  // Stays valid when `state` moves into the ChildProcess, since the State itself does not move.
  State* shared = state.get();
  auto append_to = [shared](std::string State::*text) {
    return process::output::Chunks{[shared, text](std::string_view bytes) {
      std::lock_guard lock(shared->mutex);
      (shared->*text).append(bytes);
      shared->changed.notify_all();
    }};
  };
  auto child = process::Child::spawn({.program = options.program,
                                      .args = options.args,
                                      .working_dir = options.cwd,
                                      .env = child_environment(options.env),
                                      .stdout_to = append_to(&State::out),
                                      .stderr_to = append_to(&State::err)});
  if (!child) return std::unexpected(child.error().message());
  const auto pid = static_cast<pid_t>(child->pid());
  // The pid and this handle must be taken before the child is moved into the waiter thread.
  state->kill = child->kill_handle();
  state->waiter = std::thread([shared, child = std::move(*child)]() mutable {
    const ExitStatus status = exit_status(child.wait());
    std::lock_guard lock(shared->mutex);
    shared->status = status;
    shared->changed.notify_all();
  });
  return ChildProcess(pid, std::move(state));
}

ChildProcess::ChildProcess(pid_t pid, std::unique_ptr<State> state)
    : pid_(pid), state_(std::move(state)) {}

// Leaves `other` without a State, so its destructor does nothing; its other methods that use the
// State must not be called.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), state_(std::move(other.state_)) {}

ChildProcess::~ChildProcess() {
  if (!state_) return;
  // Killing comes first, or the join would last until the child ended by itself.
  state_->kill.kill();  // does nothing once the child was reaped
  state_->waiter.join();
}

std::optional<ExitStatus> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  // Output also notifies `changed`, so the predicate checks for the end itself; a child that has
  // already ended returns at once.
  if (!state_->changed.wait_for(lock, timeout, [&] { return state_->status.has_value(); })) {
    return std::nullopt;
  }
  return state_->status;
}

namespace {

// The caller holds `lock`. The whole text is searched each time, so earlier output counts and a
// needle split over two chunks is found.
bool wait_for_text(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                   const std::string& text, const std::optional<ExitStatus>& status,
                   std::string_view needle, std::chrono::milliseconds timeout) {
  // Once the child has ended its output is complete.
  changed.wait_for(lock, timeout,
                   [&] { return text.find(needle) != std::string::npos || status.has_value(); });
  // Searched again because the wait also stops at the child's end or the time-out.
  return text.find(needle) != std::string::npos;
}

}  // namespace

bool ChildProcess::wait_for_stdout(std::string_view needle, std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  return wait_for_text(lock, state_->changed, state_->out, state_->status, needle, timeout);
}

bool ChildProcess::wait_for_stderr(std::string_view needle, std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  return wait_for_text(lock, state_->changed, state_->err, state_->status, needle, timeout);
}

std::string ChildProcess::stdout_text() const {
  std::lock_guard lock(state_->mutex);
  return state_->out;
}

std::string ChildProcess::stderr_text() const {
  std::lock_guard lock(state_->mutex);
  return state_->err;
}

void ChildProcess::kill() const { state_->kill.kill(); }

bool ChildProcess::running() const {
  std::lock_guard lock(state_->mutex);
  return !state_->status.has_value();
}

}  // namespace tarvin::test
