#pragma once

// What the child processes of both systems share. process_<system>.cpp includes this once its
// detail::ChildState is complete: a state with `shared` (the id and the kill), the two streams
// `out` and `err`, `status`, `exited_at`, and try_reap() and close_stream() of its own.

#include <algorithm>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>

#include "utils/process/detail/child_output.hpp"
#include "utils/process/process.hpp"

namespace tarvin::utils::process {
namespace detail {

inline std::optional<Deadline> earlier(std::optional<Deadline> a, Deadline b) {
  return a ? std::min(*a, b) : b;
}

// Whether the child has ended and both its streams are read to their end.
inline bool ended_and_drained(const ChildState& s) {
  return s.status && !s.out.open() && !s.err.open();
}

// The checks of each round of a wait, before it blocks: the result once the wait is over, else
// nothing, with `wake_at` set to when the round after must come at the latest.
inline std::optional<std::expected<ExitStatus, ProcessError>> wait_round(
    ChildState& s, const std::stop_token& stop, std::optional<Deadline> deadline,
    std::optional<Deadline>& wake_at) {
  if (stop.stop_requested()) return std::unexpected(ProcessError(ProcessError::Stopped{}));
  if (!s.status) {
    if (auto reaped = s.try_reap(); !reaped) return std::unexpected(wait_error(reaped.error()));
  }
  wake_at = deadline;
  if (s.status) {
    if (!s.exited_at) s.exited_at = Clock::now();
    if (ended_and_drained(s)) return *s.status;
    // Something the child started still holds a pipe; its output is not the child's to wait for.
    Deadline drain_end = *s.exited_at + kDrainAfterExit;
    if (Clock::now() >= drain_end) {
      s.close_stream(s.out, true);
      s.close_stream(s.err, true);
      return *s.status;
    }
    wake_at = earlier(wake_at, drain_end);
  }
  if (deadline && Clock::now() >= *deadline) {
    return std::unexpected(ProcessError(ProcessError::TimedOut{}));
  }
  return std::nullopt;
}

}  // namespace detail

int Child::pid() const noexcept { return state_->pid(); }

KillHandle Child::kill_handle() const { return KillHandle(state_->shared); }

void Child::kill() const { state_->shared->kill_group(); }

std::optional<ExitStatus> Child::status() const noexcept { return state_->status; }

const std::string& Child::stdout_text() const noexcept { return state_->out.sink.text(); }
const std::string& Child::stderr_text() const noexcept { return state_->err.sink.text(); }
std::string Child::take_stdout() noexcept { return state_->out.sink.take_text(); }
std::string Child::take_stderr() noexcept { return state_->err.sink.take_text(); }

}  // namespace tarvin::utils::process
